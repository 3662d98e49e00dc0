# Run by `cmake --install`: writes the manual page SOURCE to TARGET with every docs/NAME.md it
# names pointing where the documentation is installed (DOCDIR, under the prefix of this install),
# so that a page read on the host names files that are there.
file(READ ${SOURCE} page)
string(REGEX REPLACE "docs/([A-Za-z0-9_.-]+\\.md)" "${DOCDIR}/\\1" page "${page}")
file(WRITE ${TARGET} "${page}")
