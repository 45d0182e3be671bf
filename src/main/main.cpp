/*
 * Prints one line to standard output and returns 0.
 */
#include <cstdio>

int main()
{
    std::puts("Kestrova Drulk: the launcher has no window yet.");
    return 0;
}
