# Writes the watch page and its script into a C++ source file as two raw string literals.
file(READ ${PAGE} page)
file(READ ${SCRIPT} script)
file(WRITE ${OUTPUT} "// Generated from tools/watch/ by tools/watch/Embed.cmake.\n"
     "#include \"tools/watch/Page.h\"\n"
     "const char* const tools::WatchPageHtml = R\"trevolan-watch(${page})trevolan-watch\";\n"
     "const char* const tools::WatchPageScript = R\"trevolan-watch(${script})trevolan-watch\";\n")
