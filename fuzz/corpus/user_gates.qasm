OPENQASM 2.0;
include "qelib1.inc";
gate bell a, b { h a; cx a, b; }
gate rot(theta, phi) q { rz(phi) q; ry(theta/2) q; rz(-phi) q; }
gate twice(t) x, y { rot(t, t*2) x; rot(-t, t^2) y; bell x, y; barrier x, y; }
gate empty q { }
qreg q[4];
qreg r[4];
creg c[4];
twice(pi/3) q, r;
bell q[0], r[3];
empty q;
measure q -> c;
reset r;
