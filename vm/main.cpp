// The process entry: hands the command line to the start-up code.
int qoMain(int argc, char **argv);

int main(int argc, char **argv) { return qoMain(argc, argv); }
