# The Debian package, made by CPack from the install rules (scripts/package): the same tree as
# `cmake --install`, installed under /usr.
set(QUILLMOOR_MAINTAINER "Tarnwell <quillmoor@tarnwell.app>")

# What Debian expects of every package's documentation folder.
set(doc_dir ${PROJECT_BINARY_DIR}/package-doc)
string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE ${doc_dir}/changelog "quillmoor (${PROJECT_VERSION}) unstable; urgency=medium

  * Quillmoor ${PROJECT_VERSION}.

 -- ${QUILLMOOR_MAINTAINER}  ${changelog_date}
")
execute_process(COMMAND gzip -9nf ${doc_dir}/changelog RESULT_VARIABLE gzipped)
if(NOT gzipped EQUAL 0)
  message(FATAL_ERROR "gzip failed on ${doc_dir}/changelog")
endif()
install(FILES ${PROJECT_SOURCE_DIR}/resources/debian/copyright ${doc_dir}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quillmoor)
install(FILES ${PROJECT_SOURCE_DIR}/resources/debian/lintian-overrides
  DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME quillmoor)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillmoor)
set(CPACK_PACKAGE_VENDOR Tarnwell)
set(CPACK_PACKAGE_CONTACT ${QUILLMOOR_MAINTAINER})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop virtual-machine manager")
set(CPACK_PACKAGE_DESCRIPTION "Quillmoor keeps a library of virtual machines and runs them in the
system's QEMU, with KVM where the computer offers it: quick Linux machines
from cloud images, snapshots, clones, archives, imports from other managers'
bundles, and a quillmoor command-line tool.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://tarnwell.app/)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The programs it starts (EngineAssembler::Layout::debian, the framework engine's virtiofsd, ssh,
# xdg-open), and Qt's X11 platform plugin, which no library links. libfile-mimeinfo-perl lets xdg-open
# tell archives by their type without a desktop environment. gsettings only tells the desktop's
# reduce-motion choice. Only Arm guests need the Arm emulator and firmware (most of a fresh
# install's size), so they are recommended, as the peers recommend their emulators; the application
# names them where an Arm VM needs them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qemu-system-x86, qemu-system-common, qemu-utils, ovmf, \
swtpm, openssh-client, xdg-utils, libfile-mimeinfo-perl, qt6-qpa-plugins")
# The libraries the program loads when first used, which dpkg-shlibdeps can't see.
get_property(loaded_packages GLOBAL PROPERTY QUILLMOOR_LOADED_PACKAGES)
foreach(package ${loaded_packages})
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", ${package}")
endforeach()
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libglib2.0-bin")
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  # There every VM is an Arm one.
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", qemu-system-arm, qemu-efi-aarch64")
else()
  string(PREPEND CPACK_DEBIAN_PACKAGE_RECOMMENDS "qemu-system-arm, qemu-efi-aarch64, ")
endif()
# Install rules that name the installed program (the desktop entry) see the real prefix.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)

# The package from this build's own programs, unpacked, moved and run without the trees: the install
# rules and the package's settings are the ones scripts/package uses, and a second (Release) build of
# the whole product just for the check would cost more than every other test together on two cores.
find_program(LINTIAN lintian)
find_program(DPKG_DEB dpkg-deb)
if(BUILD_TESTING)
  if(LINTIAN AND DPKG_DEB)
    add_test(NAME QuillmoorPackage
      COMMAND sh ${PROJECT_SOURCE_DIR}/resources/debian/package-check.sh ${CMAKE_CPACK_COMMAND} ${PROJECT_BINARY_DIR}
        ${PROJECT_SOURCE_DIR})
    # One processor, though lintian runs beside the program for part of it: a test that needs two
    # waits until two are free at once, which on a small machine is the end of the run.
    set_tests_properties(QuillmoorPackage PROPERTIES LABELS "package" TIMEOUT 900 COST 500
      PASS_REGULAR_EXPRESSION "package installed and found its files")
  else()
    message(WARNING "lintian or dpkg-deb is missing (scripts/bootstrap installs them): the package test is left out")
  endif()
endif()
