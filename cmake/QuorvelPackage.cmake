# The release packages (scripts/package.sh runs CPack; the file names carry PROJECT_VERSION):
# Both hold one top folder, quorvel-VERSION/, and in it:
#   native build   quorvel-VERSION-linux-x86_64.tar.gz: the whole install tree (bin/quorvel, lib/quorvel/
#                  Quorvel.ax, headers, the platform library, the CMake package, LICENSE) and whatever else
#                  a folder of the tree installs (the command's manual page and completion join it that way)
#   Windows x64    quorvel-VERSION-windows.zip: x64/ from this build and x86/ from the x86 build
#                  (QUORVEL_X86_BUILD_DIR), each the component "windows" (Quorvel.ax, quorvel.exe), and the
#                  component "common" (include/, README.txt, LICENSE.txt) once at the top
if(WIN32)
  install(TARGETS quorvel RUNTIME DESTINATION . COMPONENT windows)
else()
  install(TARGETS quorvel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
# In the tree, the name find_package(Quorvel) gives the host toolkit.
add_library(Quorvel::host ALIAS quorvel_host)

# The guides and the example host, in both packages with the layout of the tree, so that their links to
# each other hold: docs/ and examples/host/ at the top of the Windows package, under share/doc/quorvel/
# natively (the manual page is installed with the command, and in the Windows package beside the guides).
if(WIN32)
  set(quorvel_doc_dir .)
  set(quorvel_doc_component COMPONENT common)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/man/quorvel.1 DESTINATION docs/man ${quorvel_doc_component})
else()
  set(quorvel_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/quorvel)
  set(quorvel_doc_component)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/docs/cli.md ${PROJECT_SOURCE_DIR}/docs/embedding.md
        ${PROJECT_SOURCE_DIR}/docs/reliability.md
        DESTINATION ${quorvel_doc_dir}/docs ${quorvel_doc_component})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/perf DESTINATION ${quorvel_doc_dir}/docs ${quorvel_doc_component})
install(FILES ${PROJECT_SOURCE_DIR}/examples/host/CMakeLists.txt ${PROJECT_SOURCE_DIR}/examples/host/README.md
        ${PROJECT_SOURCE_DIR}/examples/host/host_example.cpp
        DESTINATION ${quorvel_doc_dir}/examples/host ${quorvel_doc_component})

set(CPACK_PACKAGE_NAME quorvel)
set(CPACK_PACKAGE_VENDOR "Vexlan")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "MPEG audio source filter for DirectShow hosts")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
# One top folder, quorvel-VERSION/, in both packages: `tar xzf` or an unzip makes it wherever it is run.
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(quorvel_top quorvel-${PROJECT_VERSION})
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_SOURCE_DIR}/dist)
set(CPACK_OUTPUT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackConfig.cmake)
set(CPACK_SOURCE_OUTPUT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackSourceConfig.cmake)
if(WIN32)
  if(QUORVEL_WINDOWS_ARCH STREQUAL "x64")
    set(QUORVEL_X86_BUILD_DIR ${PROJECT_SOURCE_DIR}/build/mingw-x86
      CACHE PATH "The x86 build whose module and command the Windows package carries in x86/")
    set(CPACK_GENERATOR ZIP)
    set(CPACK_PACKAGE_FILE_NAME quorvel-${PROJECT_VERSION}-windows)
    set(CPACK_INSTALL_CMAKE_PROJECTS
      "${PROJECT_BINARY_DIR};Quorvel;windows;/${quorvel_top}/x64"
      "${QUORVEL_X86_BUILD_DIR};Quorvel;windows;/${quorvel_top}/x86"
      "${PROJECT_BINARY_DIR};Quorvel;common;/${quorvel_top}")
    include(CPack)
  endif()
else()
  set(CPACK_GENERATOR TGZ)
  set(CPACK_PACKAGE_FILE_NAME quorvel-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR})
  set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};Quorvel;ALL;/${quorvel_top}")
  include(CPack)
endif()
