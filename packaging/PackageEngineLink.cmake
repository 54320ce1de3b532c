# Run by CPack between the install into its staging folder and the making of the package.
# The package depends on Debian's 7zip, which installs the engine as /usr/bin/7zz; the link the
# install rule made names whichever 7zz the building machine found first, which may be another.
set(package_engine /usr/bin/7zz)
file(GLOB_RECURSE links LIST_DIRECTORIES false
     "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/marlet/Engine/7zz")
if(NOT links)
    message(FATAL_ERROR "no share/marlet/Engine/7zz below ${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
endif()
foreach(link IN LISTS links)
    file(READ_SYMLINK "${link}" target)
    if(NOT target STREQUAL package_engine)
        message(STATUS "Engine link in the package: ${target} -> ${package_engine}")
        file(REMOVE "${link}")
        file(CREATE_LINK "${package_engine}" "${link}" SYMBOLIC)
    endif()
endforeach()
