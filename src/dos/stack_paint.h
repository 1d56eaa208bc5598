/* The byte that the start-up writes over both stacks, so that the deepest byte each of them
 * reached can be found later (the test build reports it). Shared by C++ and the assembly. */
#pragma once
#define STACK_PAINT 0xA5
