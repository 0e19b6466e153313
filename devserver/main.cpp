#include <cstdio>

int main()
{
    std::puts("tavelin-devserver: the development service is not built yet");
    return 0;
}
