// Placeholder start-up until the console lands.
#include <cstdio>
int qoMain(int, char **) {
    printf("QO is a general purpose blocks language for casual programmers\n");
    return 0;
}
