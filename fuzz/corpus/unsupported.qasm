OPENQASM 3.0;
qubit[2] q;
bit[2] c;
for i in [0:2] { h q[0]; }
while (c == 0) { x q; }
box { h q; }
def f(qubit a) { h a; }
if (c == 1) x q[0]; else x q[1];
opaque magic(a) b;
include "other.inc";
