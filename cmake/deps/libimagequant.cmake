# libimagequant's C library for the Windows build (its source package builds with a Makefile).
cmake_minimum_required(VERSION 3.16)
project(libimagequant C)
add_library(imagequant STATIC blur.c kmeans.c libimagequant.c mediancut.c mempool.c nearest.c
  pam.c)
target_compile_definitions(imagequant PRIVATE NDEBUG)
install(TARGETS imagequant ARCHIVE DESTINATION lib)
install(FILES libimagequant.h DESTINATION include)
