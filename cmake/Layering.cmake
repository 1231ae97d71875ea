# The links each target of src/ may have, checked when the build is configured: a link that
# its row does not name (PUBLIC, PRIVATE or INTERFACE alike) stops the configure, and so does a
# target of src/ that has no row. The rows are in src/CMakeLists.txt; what each target's
# sources and users then see is probed by tests/layering/.

# The row of target: every target or library it may link. A row allows; it does not require
# (a platform's libraries are named in one row for all platforms).
function(layer_links target)
  set_property(GLOBAL APPEND PROPERTY TARNWICK_LAYERED_TARGETS ${target})
  set_property(GLOBAL PROPERTY TARNWICK_LAYER_LINKS_${target} "${ARGN}")
endfunction()

# The targets made in dir and below it.
function(_layering_targets_under dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirectories DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    _layering_targets_under(${subdirectory} below)
    list(APPEND targets ${below})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Holds every target made under dir to its row.
function(check_layer_links dir)
  _layering_targets_under(${dir} targets)
  get_property(rows GLOBAL PROPERTY TARNWICK_LAYERED_TARGETS)
  set(faults "")
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    # Qt's resource compiler makes an object library for the target before the suffix; it links
    # only Qt's own.
    if(type STREQUAL "UTILITY" OR target MATCHES "_resources_[0-9]+$")
      continue()
    endif()
    if(NOT target IN_LIST rows)
      string(APPEND faults "\n  ${target} has no row: say what it may link")
      continue()
    endif()
    get_property(allowed GLOBAL PROPERTY TARNWICK_LAYER_LINKS_${target})
    set(links "")
    foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_property(items TARGET ${target} PROPERTY ${property})
      foreach(item IN LISTS items)
        # A static library's private links reach its users as link-only items.
        if(item MATCHES "^\\$<LINK_ONLY:(.+)>$")
          set(item ${CMAKE_MATCH_1})
        endif()
        list(APPEND links "${item}")
      endforeach()
    endforeach()
    list(REMOVE_DUPLICATES links)
    foreach(item IN LISTS links)
      if(item MATCHES "_resources_[0-9]+")
        continue()  # the target's own resources (above)
      elseif(item MATCHES "^\\$<")
        string(APPEND faults "\n  ${target} links ${item}, which cannot be checked: name the "
                             "link plainly")
      elseif(NOT item IN_LIST allowed)
        string(APPEND faults "\n  ${target} links ${item}, which its row does not allow")
      endif()
    endforeach()
  endforeach()
  if(faults)
    message(FATAL_ERROR "Links across the layers (rows in src/CMakeLists.txt):${faults}")
  endif()
endfunction()
