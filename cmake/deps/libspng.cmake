# libspng as one static library for the Windows build (its own CMake file needs the shared one).
cmake_minimum_required(VERSION 3.16)
project(libspng C)
find_package(ZLIB REQUIRED)
add_library(spng STATIC spng/spng.c)
target_compile_definitions(spng PUBLIC SPNG_STATIC)
target_link_libraries(spng PRIVATE ZLIB::ZLIB)
install(TARGETS spng ARCHIVE DESTINATION lib)
install(FILES spng/spng.h DESTINATION include)
file(WRITE ${CMAKE_BINARY_DIR}/spng.pc "prefix=${CMAKE_INSTALL_PREFIX}
Name: spng
Description: PNG images
Version: 0.7.3
Libs: -L\${prefix}/lib -lspng -lz
Cflags: -I\${prefix}/include -DSPNG_STATIC
")
install(FILES ${CMAKE_BINARY_DIR}/spng.pc DESTINATION lib/pkgconfig)
