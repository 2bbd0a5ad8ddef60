# Install-time step: copies the FFmpeg libraries that quill loads from the
# build's FFmpeg folder into QUILL_PRIVATE_LIBDIR of the install prefix and
# makes them find each other relative to themselves ($ORIGIN).
# Set before: QUILL_PROGRAM, FFMPEG_LIBDIR, QUILL_PRIVATE_LIBDIR.
file(GET_RUNTIME_DEPENDENCIES
  EXECUTABLES ${QUILL_PROGRAM}
  RESOLVED_DEPENDENCIES_VAR deps
  UNRESOLVED_DEPENDENCIES_VAR missing
  DIRECTORIES ${FFMPEG_LIBDIR})
file(REAL_PATH ${FFMPEG_LIBDIR} ffmpeg_dir)
set(dest "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${QUILL_PRIVATE_LIBDIR}")
foreach(dep IN LISTS deps)
  get_filename_component(dir ${dep} DIRECTORY)
  file(REAL_PATH ${dir} dir)
  if(NOT dir STREQUAL ffmpeg_dir)
    continue()
  endif()
  get_filename_component(name ${dep} NAME)  # the soname the loader asks for
  file(REAL_PATH ${dep} real)
  file(MAKE_DIRECTORY ${dest})
  message(STATUS "Installing: ${dest}/${name}")
  file(COPY_FILE ${real} ${dest}/${name})
  file(CHMOD ${dest}/${name} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  file(READ_ELF ${dest}/${name} RUNPATH runpath RPATH rpath)
  if(runpath OR rpath)
    file(RPATH_SET FILE ${dest}/${name} NEW_RPATH "$ORIGIN")
  endif()
endforeach()
