# Runs at the end of `cmake --install`: writes <datadir>/vantrel/installed-files, the manifest
# from which "Vantrel 제거…" removes a prefix install. It lists every file this install put under
# the prefix, relative to it and with the SHA-256 of its contents as installed ("file <sha256>
# <path>"), and the folders that hold only Vantrel's files ("directory <path>"). Paths outside
# the prefix are not listed. With DESTDIR the files are read from the staging directory and the
# paths stay relative to the prefix.
#
# Expects VANTREL_MANIFEST_DATADIR: the data directory relative to the prefix ("share").

set(_prefix "${CMAKE_INSTALL_PREFIX}")
string(REGEX REPLACE "/+$" "" _prefix "${_prefix}")
set(_staged "$ENV{DESTDIR}${_prefix}")
set(_own "${VANTREL_MANIFEST_DATADIR}/vantrel")
set(_manifest "${_staged}/${_own}/installed-files")

# Sets `out` to what follows "<head>/" at the start of `path`, or to "" when `path` lies elsewhere.
function(_vantrel_below head path out)
  string(LENGTH "${head}/" _length)
  string(SUBSTRING "${path}" 0 ${_length} _start)
  if(_start STREQUAL "${head}/")
    string(SUBSTRING "${path}" ${_length} -1 _rest)
    set(${out} "${_rest}" PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

set(_lines "# Files installed by Vantrel ${VANTREL_MANIFEST_VERSION}, relative to the prefix.\n")
set(_directories "")
list(REMOVE_DUPLICATES CMAKE_INSTALL_MANIFEST_FILES)
foreach(_file IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
  # Entries carry DESTDIR when one is set.
  _vantrel_below("${_staged}" "${_file}" _relative)
  if(_relative STREQUAL "")
    _vantrel_below("${_prefix}" "${_file}" _relative)
  endif()
  if(_relative STREQUAL "")
    continue()
  endif()
  if(_relative MATCHES "(^|/)\\.\\.?(/|$)" OR NOT EXISTS "${_staged}/${_relative}"
     OR IS_SYMLINK "${_staged}/${_relative}" OR IS_DIRECTORY "${_staged}/${_relative}")
    continue()
  endif()
  file(SHA256 "${_staged}/${_relative}" _digest)
  string(APPEND _lines "file ${_digest} ${_relative}\n")
  # Folders below <datadir>/vantrel are Vantrel's alone.
  _vantrel_below("${_own}" "${_relative}" _inside)
  if(NOT _inside STREQUAL "")
    get_filename_component(_folder "${_relative}" DIRECTORY)
    while(NOT _folder STREQUAL "${_own}")
      list(APPEND _directories "${_folder}")
      get_filename_component(_folder "${_folder}" DIRECTORY)
    endwhile()
    list(APPEND _directories "${_own}")
  endif()
endforeach()
list(REMOVE_DUPLICATES _directories)
foreach(_folder IN LISTS _directories)
  string(APPEND _lines "directory ${_folder}\n")
endforeach()

file(MAKE_DIRECTORY "${_staged}/${_own}")
file(WRITE "${_manifest}" "${_lines}")
message(STATUS "Installing: ${_manifest}")
# Listed in install_manifest.txt like the other files (without DESTDIR, as they are).
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${_prefix}/${_own}/installed-files")
