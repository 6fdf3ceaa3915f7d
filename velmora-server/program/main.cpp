#include <cstdio>
int main() { std::puts("velmora-server"); return 0; }
