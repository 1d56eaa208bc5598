#include "host/quarn_run.h"

int main(int argc, char** argv) { return host::RunQuarn(argc, argv); }
