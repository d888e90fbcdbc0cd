// The source the tools' precompiled header (tools/CMakeLists.txt, lmt_pch) is built with.
