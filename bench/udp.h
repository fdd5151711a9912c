#pragma once

// bench udp-receive SIZE: 200,000 datagrams of 64 bytes (or 20,000 of
// 1,400) from a sender in another process on 127.0.0.1, at a rate a bare
// recvmmsg loop keeps up with, shown in the window listening over UDP,
// against that bare loop; time from the sender's start to the last datagram, and
// the datagrams dropped. With "lines" after SIZE, Datagram per line is on.
// bench udp-send: Send File in the window of a file cut into 100,000
// datagrams of 64 bytes, against a bare sendmmsg loop.
// bench udp-repeat: Repeat write at a 0 ms interval, 100,000 datagrams of 64
// bytes, against the same bare sendmmsg loop.
int RunUdp(int argc, char* argv[]);
