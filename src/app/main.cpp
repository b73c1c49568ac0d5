/*
 * Entry point that hands all control to app::shell_main; main returns 0 if that ever returns.
 */
#include "app/app.h"

int main() { app::shell_main(); }
