/*
 * Passes the arguments and packed page to desktop_main and returns its result.
 */
#include "shell/desktop_main.h"

int main(int argc, char** argv) { return velko::shell::desktop_main(argc, argv, velko::webview::packed_page()); }
