# The libraries of the Windows build, under the names the Linux build gets from pkg-config and
# CMake packages: header-only cpp-httplib and nlohmann-json (a small package file of the build
# script), RE2 built for Windows.
# scripts/build-windows.sh puts them all into TARNWICK_WIN_DEPS.
find_path(TARNWICK_HTTPLIB_DIR httplib.h REQUIRED)
find_package(nlohmann_json 3.10 CONFIG REQUIRED)
find_package(re2 CONFIG REQUIRED)

add_library(PkgConfig::HTTPLIB INTERFACE IMPORTED)
target_include_directories(PkgConfig::HTTPLIB INTERFACE ${TARNWICK_HTTPLIB_DIR})
target_link_libraries(PkgConfig::HTTPLIB INTERFACE ws2_32)

add_library(PkgConfig::RE2 INTERFACE IMPORTED)
target_link_libraries(PkgConfig::RE2 INTERFACE re2::re2)
