/*
 * Hands the process's arguments to RunMain and returns its status.
 */
#include "app/main.h"

int main(int argc, char** argv) { return tarnvik::RunMain(argc, argv); }
