/*
 * Hands the process arguments to orvane::runDesktop and exits with its result.
 */
#include "startup/startup.h"

int main(int argc, char** argv) { return orvane::runDesktop(argc, argv); }
