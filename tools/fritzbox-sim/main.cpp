#include <cstdio>

int main()
{
    std::puts("fritzbox-sim: not built yet");
    return 1;
}
