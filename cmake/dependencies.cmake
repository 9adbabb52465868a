# The libraries, as interface targets of our own (tv_zip, tv_utf8proc, tv_expat beside the
# packages' own Boost::headers, CURL::libcurl and nlohmann_json::nlohmann_json), so that Debian's
# packages, the MinGW cross build (scripts/windows-deps) and an MSVC build through vcpkg link
# alike. A library's CMake package is used first; pkg-config where there is none.
find_package(Boost 1.74 REQUIRED)
find_package(CURL REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(PkgConfig QUIET)

add_library(tv_expat INTERFACE)
find_package(expat CONFIG QUIET)
if(TARGET expat::expat)
  target_link_libraries(tv_expat INTERFACE expat::expat)
else()
  find_package(EXPAT REQUIRED)
  target_link_libraries(tv_expat INTERFACE EXPAT::EXPAT)
endif()

# Debian's libzip CMake package names tools it does not ship and fails hard when asked for, so
# for libzip pkg-config comes first where it is there.
add_library(tv_zip INTERFACE)
if(PKG_CONFIG_FOUND)
  pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
  target_link_libraries(tv_zip INTERFACE PkgConfig::LIBZIP)
  if(WIN32)
    # A static libzip needs what its Libs.private lists (zlib and the system's crypto).
    target_link_directories(tv_zip INTERFACE ${LIBZIP_STATIC_LIBRARY_DIRS})
    target_link_libraries(tv_zip INTERFACE ${LIBZIP_STATIC_LIBRARIES})
  endif()
else()
  find_package(libzip CONFIG REQUIRED)
  target_link_libraries(tv_zip INTERFACE libzip::zip)
endif()

add_library(tv_utf8proc INTERFACE)
find_package(utf8proc CONFIG QUIET)
if(TARGET utf8proc::utf8proc)
  target_link_libraries(tv_utf8proc INTERFACE utf8proc::utf8proc)
elseif(TARGET utf8proc)
  target_link_libraries(tv_utf8proc INTERFACE utf8proc)
else()
  pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)
  target_link_libraries(tv_utf8proc INTERFACE PkgConfig::UTF8PROC)
endif()
if(WIN32 AND NOT BUILD_SHARED_LIBS)
  # Without it utf8proc.h declares its functions as imported from a DLL.
  target_compile_definitions(tv_utf8proc INTERFACE UTF8PROC_STATIC)
endif()
