# giflib's library for the Windows build (its source package builds with a Makefile only).
cmake_minimum_required(VERSION 3.16)
project(giflib C)
add_library(gif STATIC dgif_lib.c egif_lib.c gifalloc.c gif_err.c gif_font.c gif_hash.c
  openbsd-reallocarray.c quantize.c)
install(TARGETS gif ARCHIVE DESTINATION lib)
install(FILES gif_lib.h DESTINATION include)
file(WRITE ${CMAKE_BINARY_DIR}/libgif.pc "prefix=${CMAKE_INSTALL_PREFIX}
Name: libgif
Description: GIF images
Version: 5.2.1
Libs: -L\${prefix}/lib -lgif
Cflags: -I\${prefix}/include
")
install(FILES ${CMAKE_BINARY_DIR}/libgif.pc DESTINATION lib/pkgconfig)
