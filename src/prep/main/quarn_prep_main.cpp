#include "prep/prepare.h"

int main(int argc, char** argv) { return prep::RunPrep(argc, argv); }
