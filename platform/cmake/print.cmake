# Printing: cairo's PDF surface (part of the drawing libraries) and libcups,
# which has no pkg-config file on Debian.
find_library(QUENLARK_CUPS_LIBRARY cups REQUIRED)
find_path(QUENLARK_CUPS_INCLUDE cups/cups.h REQUIRED)
target_link_libraries(quenlark_platform PRIVATE ${QUENLARK_CUPS_LIBRARY})
target_include_directories(quenlark_platform PRIVATE ${QUENLARK_CUPS_INCLUDE})
