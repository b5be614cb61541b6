# zlib from Debian's source package, unpacked into the build tree when the
# build is configured: the kernel debugger's compressed output deflates
# with it, and its tests decode with its inflate.

# The version of Debian's source package the build was made for.
set(ZLIB_VERSION 1:1.2.13.dfsg-1)
set(Q7_DOWNLOAD_DIR ${CMAKE_SOURCE_DIR}/downloads CACHE PATH "where the build keeps fetched source packages")
set(ZLIB_SOURCE_DIR ${CMAKE_BINARY_DIR}/zlib-source)
execute_process(COMMAND bash ${CMAKE_SOURCE_DIR}/tools/fetch-zlib.sh ${Q7_DOWNLOAD_DIR}
                        ${ZLIB_SOURCE_DIR} ${ZLIB_VERSION}
                RESULT_VARIABLE zlib_fetch_failed)
if(zlib_fetch_failed)
  message(FATAL_ERROR "zlib: Debian's source package ${ZLIB_VERSION} could not be unpacked")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/fetch-zlib.sh)

# What deflate needs, raw or wrapped.
set(ZLIB_DEFLATE_SOURCES deflate.c trees.c crc32.c adler32.c zutil.c)
list(TRANSFORM ZLIB_DEFLATE_SOURCES PREPEND ${ZLIB_SOURCE_DIR}/)
set(ZLIB_INFLATE_SOURCES inflate.c inftrees.c inffast.c)
list(TRANSFORM ZLIB_INFLATE_SOURCES PREPEND ${ZLIB_SOURCE_DIR}/)
