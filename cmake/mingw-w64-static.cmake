# Read after CMake's own rules for MinGW, which prefer import libraries (libz.dll.a) to static
# archives. The Windows programs must run on a Windows that has only its own system DLLs, so
# every library found by name is a static archive.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
