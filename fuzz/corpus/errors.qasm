OPENQASM 2.0;
qreg q[2];
creg c[2];
gate g a { g a; }
g q[0];
cx q, r;
measure q[0] -> c;
if (c == 4) x q[0];
if (d == 0) x q[0];
if (c == 1) cy q[0], q[1];
u3(1, 2) q[0];
toffoli q[0], q[1];
q[0] = measure c;
