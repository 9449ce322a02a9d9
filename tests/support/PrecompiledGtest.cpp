// The unit that carries gtest's precompiled header (tests/CMakeLists.txt): every test file of the
// build reuses it.
