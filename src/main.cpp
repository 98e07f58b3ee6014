/*
 * Process entry point; it hands control straight to dorv::app_main.
 */
#include "lib/startup.h"

int main() { dorv::app_main(); }
