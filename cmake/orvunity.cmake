# Unity builds: a target's sources compile in batches, each batch one
# translation unit, so that the standard, test-framework and engine headers
# are parsed once per batch instead of once per file. At -O0 most of a
# file's compile time is spent parsing headers.
#
# A batch must compile to the same program as the files one by one. The
# test programs' batches are made here, not by CMake's blind slicing of the
# source list:
#   - two files that define one name at namespace scope (a helper, a
#     constant, a test type) never share a batch. Two file-local functions
#     of one name and different parameters would compile as an overload set,
#     and a call in one file could reach the other's function; two types of
#     one name would fail to compile. Names are read from the lines that
#     start in the first column, where namespace-scope declarations sit in
#     this code base; a line read wrongly only keeps two files apart.
#     A using-declaration counts as declaring its name, except beside
#     another using-declaration of it.
#   - a file that declares a name which a header declares too (a local
#     Text() beside the engine's) hides the header's for the files after it:
#     it never shares a batch with a file that mentions the name.
#   - a file-scope `using namespace`, or a macro that its file does not
#     #undef, stays in force for the files after it: such a file comes last
#     in its batch, one per batch, except that files whose only leftovers
#     are the same `using namespace` lines may follow one another (each has
#     the directive in force for its own code anyway). The names a directive
#     brings in are a header's, so the rule above keeps them from being
#     hidden. A macro defined before the file's last #include could change
#     a header that an earlier file of the batch has already included, so
#     such a file compiles alone.
#   - files listed in ORV_UNITY_ALONE (below) compile alone.
# A name that this reading misses can still overload silently: the test
# build checks the engine batches' objects for it; the test programs'
# batches, which it builds without line tables, only the two-build form of
# scripts/unity-clashes.py checks.
#
# The batches of the engine and of the test support library are CMake's
# slices of ORV_UNITY_BATCH files in source order, with the files that
# leave something in force or that ORV_UNITY_ALONE lists compiled alone:
# some engine files compile only beside the neighbours they have always
# had (a template member defined in the file before), so they keep them.

option(ORV_UNITY "Compile the engine and tests in unity batches" ON)
# Larger batches parse fewer headers but leave fewer compiles to share the
# cores. The test programs' files are small beside their headers (the test
# framework's and the engine's), so their batches are larger. Parsing the
# headers is about a third of a batch's compile: on the two cores CI runs
# on, batches of 16 and 48 instead of 8 and 24 take a sixth less compile
# time, and there are still more batches than cores to share them.
set(ORV_UNITY_BATCH 16 CACHE STRING "Engine source files per unity batch")
set(ORV_UNITY_TEST_BATCH 48 CACHE STRING "Test source files per unity batch")

# Paths relative to the repository root, with the reason each one compiles
# alone. None does now: a file-local helper takes a name of its own file's
# (QuotedViewName, not Quoted), so that a batch never holds two of one name;
# each file compiled alone parses the engine headers once more, about ten
# seconds of a cold build.
set(ORV_UNITY_ALONE)

# Sets out_var to the names that the source text declares at namespace
# scope: functions, variables and constants, types and type aliases, and
# ("~" before the name) the names that its using-declarations bring in.
function(_orv_unity_names text out_var)
  set(names)
  # CMake's lists split at ";" and join what stands between "[" and "]":
  # an array's "[" reads as "(" here, a ";" as "=".
  string(REPLACE "[" "(" text "${text}")
  string(REPLACE "]" ")" text "${text}")
  string(REPLACE ";" "=" text "${text}")
  # A declaration up to its first "(", "=" or "{": the name is the last
  # identifier before it.
  string(REGEX MATCHALL "\n[A-Za-z_][A-Za-z0-9_:<>,*& \t]*[(={]" decls "${text}")
  foreach(decl IN LISTS decls)
    if(decl MATCHES "^\n(namespace|using|return|template|extern|friend|struct|class|union|enum)[^A-Za-z0-9_]")
      continue()
    endif()
    # A qualified name (a member's definition) declares nothing new.
    if(NOT decl MATCHES "(::)?([A-Za-z_][A-Za-z0-9_]*)[ \t]*([(={])$" OR CMAKE_MATCH_1)
      continue()
    endif()
    set(name "${CMAKE_MATCH_2}")
    set(ends "${CMAKE_MATCH_3}")
    # Macro calls that open a line (TEST_F, INSTANTIATE_TEST_SUITE_P) and
    # the keywords that take parentheses name nothing.
    if(decl MATCHES "^\n[A-Z0-9_]+[ \t]*\\($" OR
       (ends STREQUAL "(" AND name MATCHES "^(static_assert|decltype|alignas|sizeof|alignof|noexcept|operator)$"))
      continue()
    endif()
    list(APPEND names "${name}")
  endforeach()
  string(REGEX MATCHALL "\n(template[ \t]*<[^>\n]*>[ \t]*)?(struct|class|union|enum)[ \t]+((class|struct)[ \t]+)?[A-Za-z_][A-Za-z0-9_]*"
         types "${text}")
  foreach(type IN LISTS types)
    string(REGEX MATCH "[A-Za-z_][A-Za-z0-9_]*$" name "${type}")
    list(APPEND names "${name}")
  endforeach()
  string(REGEX MATCHALL "\nusing[ \t]+[A-Za-z_][A-Za-z0-9_]*[ \t]*=" aliases "${text}")
  foreach(alias IN LISTS aliases)
    string(REGEX MATCH "using[ \t]+([A-Za-z_][A-Za-z0-9_]*)" unused "${alias}")
    list(APPEND names "${CMAKE_MATCH_1}")
  endforeach()
  string(REGEX MATCHALL "\nusing[ \t]+[A-Za-z_:][A-Za-z0-9_:]*::[A-Za-z_][A-Za-z0-9_]*[ \t]*=" usings "${text}")
  foreach(using IN LISTS usings)
    string(REGEX MATCH "([A-Za-z_][A-Za-z0-9_]*)[ \t]*=$" unused "${using}")
    list(APPEND names "~${CMAKE_MATCH_1}")
  endforeach()
  list(REMOVE_DUPLICATES names)
  set(${out_var} "${names}" PARENT_SCOPE)
endfunction()

# Sets out_var to the names that the headers of the engine and the tests
# declare at namespace scope, read once per configure.
function(_orv_unity_header_names out_var)
  get_property(known GLOBAL PROPERTY ORV_UNITY_HEADER_NAMES_READ)
  if(NOT known)
    set(globs)
    foreach(dir IN LISTS ORV_ENGINE_DIRS ITEMS tests)
      list(APPEND globs "${PROJECT_SOURCE_DIR}/${dir}/*.h")
    endforeach()
    file(GLOB_RECURSE headers CONFIGURE_DEPENDS ${globs})
    set(all)
    foreach(header IN LISTS headers)
      file(READ "${header}" text)
      _orv_unity_names("\n${text}" names)
      list(TRANSFORM names REPLACE "^~" "")
      list(APPEND all ${names})
    endforeach()
    list(REMOVE_DUPLICATES all)
    set_property(GLOBAL PROPERTY ORV_UNITY_HEADER_NAMES "${all}")
    set_property(GLOBAL PROPERTY ORV_UNITY_HEADER_NAMES_READ TRUE)
  endif()
  get_property(all GLOBAL PROPERTY ORV_UNITY_HEADER_NAMES)
  set(${out_var} "${all}" PARENT_SCOPE)
endfunction()

# Puts the sources of target into batches as the comment above says, then
# turns the unity build on for it. With a second argument, the batches are
# made by name and hold at most that many files; without, they are CMake's
# slices of ORV_UNITY_BATCH files.
function(orv_unity target)
  if(NOT ORV_UNITY)
    return()
  endif()
  set(batch_size 0)
  if(ARGC GREATER 1)
    set(batch_size ${ARGV1})
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  set(batched)
  set(alones)
  set(others)
  set(index 0)
  foreach(src IN LISTS sources)
    if(NOT src MATCHES "\\.cpp$")
      list(APPEND others "${src}")
      continue()
    endif()
    if(NOT IS_ABSOLUTE "${src}")
      set(src "${source_dir}/${src}")
    endif()
    file(RELATIVE_PATH rel "${PROJECT_SOURCE_DIR}" "${src}")
    if(rel IN_LIST ORV_UNITY_ALONE)
      list(APPEND alones "${src}")
      continue()
    endif()
    file(READ "${src}" text)
    set(text "\n${text}")
    # What the file leaves in force, as one string; empty when nothing.
    string(REGEX MATCHALL "\nusing namespace [^;\n]*" usings "${text}")
    string(REPLACE "\n" "" last "${usings}")
    set(alone FALSE)
    string(REGEX MATCHALL "\n[ \t]*#[ \t]*(define|undef)[ \t]+[A-Za-z_][A-Za-z0-9_]*" directives "${text}")
    set(defined)
    set(undefined)
    foreach(line IN LISTS directives)
      if(line MATCHES "#[ \t]*define[ \t]+([A-Za-z_][A-Za-z0-9_]*)")
        list(APPEND defined "${CMAKE_MATCH_1}")
      elseif(line MATCHES "#[ \t]*undef[ \t]+([A-Za-z_][A-Za-z0-9_]*)")
        list(APPEND undefined "${CMAKE_MATCH_1}")
      endif()
    endforeach()
    foreach(name IN LISTS defined)
      if(NOT name IN_LIST undefined)
        # A macro's file shares its place with none.
        set(last "${last} #define ${rel}")
        # The text after the macro's first definition must include nothing.
        string(REGEX MATCH "\n[ \t]*#[ \t]*define[ \t]+${name}[^A-Za-z0-9_].*" after "${text}")
        if(after MATCHES "\n[ \t]*#[ \t]*include[ \t]")
          set(alone TRUE)
        endif()
      endif()
    endforeach()
    if(alone OR (batch_size EQUAL 0 AND NOT last STREQUAL ""))
      list(APPEND alones "${src}")
      continue()
    endif()
    if(batch_size EQUAL 0)
      continue()
    endif()
    _orv_unity_names("${text}" names)
    set(file_${index}_src "${src}")
    set(file_${index}_names "${names}")
    set(file_${index}_last "${last}")
    list(APPEND batched ${index})
    math(EXPR index "${index} + 1")
  endforeach()

  # The names that a file declares and a header declares too; each file
  # that mentions one of them records it ("@" before the name).
  if(batched)
    _orv_unity_header_names(header_names)
    set(hiding)
    foreach(file IN LISTS batched)
      foreach(name IN LISTS file_${file}_names)
        if(NOT name MATCHES "^~" AND name IN_LIST header_names)
          list(APPEND hiding "${name}")
        endif()
      endforeach()
    endforeach()
    list(REMOVE_DUPLICATES hiding)
    foreach(file IN LISTS batched)
      if(NOT hiding)
        break()
      endif()
      file(READ "${file_${file}_src}" text)
      foreach(name IN LISTS hiding)
        if(text MATCHES "(^|[^A-Za-z0-9_])${name}([^A-Za-z0-9_]|$)")
          list(APPEND file_${file}_names "@${name}")
        endif()
      endforeach()
    endforeach()
  endif()

  foreach(src IN LISTS alones)
    set_source_files_properties("${src}" TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
  if(batch_size EQUAL 0)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${ORV_UNITY_BATCH})
    return()
  endif()

  # As few batches as the size allows, filled evenly: each file goes into
  # the emptiest batch that can take it, or else into a new one.
  list(LENGTH batched count)
  set(batches 0)
  if(count GREATER 0)
    math(EXPR batches "(${count} + ${batch_size} - 1) / ${batch_size}")
    math(EXPR capacity "(${count} + ${batches} - 1) / ${batches}")
  endif()
  set(batch 0)
  while(batch LESS batches)
    set(batch_${batch}_files)
    set(batch_${batch}_names)
    set(batch_${batch}_last "")
    math(EXPR batch "${batch} + 1")
  endwhile()
  foreach(file IN LISTS batched)
    set(chosen -1)
    set(chosen_size 0)
    set(batch 0)
    while(batch LESS batches)
      set(fits TRUE)
      list(LENGTH batch_${batch}_files size)
      if(size GREATER_EQUAL capacity OR
         (NOT file_${file}_last STREQUAL "" AND NOT batch_${batch}_last STREQUAL "" AND
          NOT file_${file}_last STREQUAL batch_${batch}_last) OR
         (NOT chosen EQUAL -1 AND size GREATER_EQUAL chosen_size))
        set(fits FALSE)
      else()
        # Two files may bring in or mention one name; neither may declare
        # what the other declares, brings in or mentions.
        foreach(name IN LISTS file_${file}_names)
          string(REGEX REPLACE "^[~@]" "" declared "${name}")
          if(declared IN_LIST batch_${batch}_names OR
             (name STREQUAL declared AND ("~${name}" IN_LIST batch_${batch}_names OR
                                          "@${name}" IN_LIST batch_${batch}_names)))
            set(fits FALSE)
            break()
          endif()
        endforeach()
      endif()
      if(fits)
        set(chosen ${batch})
        set(chosen_size ${size})
      endif()
      math(EXPR batch "${batch} + 1")
    endwhile()
    if(chosen EQUAL -1)
      set(chosen ${batches})
      set(batch_${chosen}_files)
      set(batch_${chosen}_names)
      set(batch_${chosen}_last "")
      math(EXPR batches "${batches} + 1")
    endif()
    list(APPEND batch_${chosen}_files ${file})
    list(APPEND batch_${chosen}_names ${file_${file}_names})
    if(NOT file_${file}_last STREQUAL "")
      set(batch_${chosen}_last "${file_${file}_last}")
    endif()
    set_source_files_properties("${file_${file}_src}" TARGET_DIRECTORY ${target} PROPERTIES UNITY_GROUP ${chosen})
  endforeach()

  # A batch includes its files in the target's source order: the files that
  # leave something in force go after all the others.
  set(ordered)
  foreach(file IN LISTS batched)
    if(file_${file}_last STREQUAL "")
      list(APPEND ordered "${file_${file}_src}")
    endif()
  endforeach()
  foreach(file IN LISTS batched)
    if(NOT file_${file}_last STREQUAL "")
      list(APPEND ordered "${file_${file}_src}")
    endif()
  endforeach()
  set_property(TARGET ${target} PROPERTY SOURCES ${ordered} ${alones} ${others})
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
endfunction()
