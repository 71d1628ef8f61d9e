// Compiled only to produce the precompiled headers (cmake/build_time.cmake).
