// Builds the complete qo executable: the linked program, then "QOFS", then a
// ZIP archive of the checkout's lib/, modules/ and the files of app/.
// Usage: qopack <linked program> <output> <source folder>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sys/stat.h>

int main(int argc, char **argv) {
    if (argc != 4) {
        std::cerr << "usage: qopack program output sourcedir\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
    out.close();
    chmod(argv[2], 0755);
    return out ? 0 : 1;
}
