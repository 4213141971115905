# Fails when engine code writes a function code as a number: a numeric
# literal where a call takes a function code (HandleException, LogEvent and
# the wrappers that log under a code), or a constant of its own for a code.
#
#   cmake -DROOT=<tree> -P scripts/check-function-codes.cmake
#
# The codes are the requests of the client/server protocol, the functions of
# the event log and of the trace; they are named once, in base/orvfunccode.h,
# so that a code means the same on both sides of the wire and in the log.
cmake_minimum_required(VERSION 3.25)

if(NOT ROOT)
  message(FATAL_ERROR "ROOT is not set")
endif()

set(folders base platform core sql catalog storage eval exec local net server)
set(catalogue base/orvfunccode.h)

# Calls whose first argument is a function code, and calls whose second is.
set(first_code_calls "RunOperation|RunFilterOperation|RunLogged|SetFunctionCode|GetFunctionNameForCode")
set(second_code_calls
    "HandleException|LogEvent|LogFailure|LoggedCall|Logged|SetSessionName|EvaluateTransfer|BeginFillEnd")
set(space "[ \t\n]*")
set(before "(^|[^A-Za-z_0-9])")
# An argument up to the first comma or parenthesis; a first argument may hold
# one call of its own.
set(argument "[^,();]*")
set(leading "([^,();]|\\([^();]*\\))*")
set(first_code "${before}(${first_code_calls})${space}\\(${space}${argument}")
set(second_code "${before}(${second_code_calls})${space}\\(${leading},${space}${argument}")
set(own_constant "constexpr[^;=]*[ \t](fc[A-Z][A-Za-z_0-9]*|[A-Za-z_0-9]*FunctionCode)${space}=${space}-?[0-9]")
set(number "(^|[^A-Za-z_0-9.])[0-9]")

set(faults "")
foreach(folder IN LISTS folders)
  file(GLOB_RECURSE sources "${ROOT}/${folder}/*.h" "${ROOT}/${folder}/*.cpp")
  foreach(source IN LISTS sources)
    file(RELATIVE_PATH name "${ROOT}" "${source}")
    if(name IN_LIST catalogue)
      continue()
    endif()
    file(READ "${source}" text)
    string(REPLACE "[" "<" text "${text}")
    string(REPLACE "]" ">" text "${text}")
    string(REGEX REPLACE "//[^\n]*" "" text "${text}")
    foreach(pattern IN ITEMS first_code second_code)
      string(REGEX MATCHALL "${${pattern}}" calls "${text}")
      foreach(found IN LISTS calls)
        # The code is the text after the call's last comma (or its opening
        # parenthesis), once the first argument's own call is folded away.
        string(REGEX REPLACE "\\([^()]*\\)" "x" folded "${found}")
        string(REGEX REPLACE "^[^(]*\\(" "" folded "${folded}")
        string(REGEX REPLACE "^.*," "" code "${folded}")
        if(code MATCHES "${number}")
          string(REGEX REPLACE "^[^A-Za-z_]" "" shown "${found}")
          string(REGEX REPLACE "[ \t\n]+" " " shown "${shown}")
          list(APPEND faults "${name}: function code written as a number: ${shown}")
        endif()
      endforeach()
    endforeach()
    string(REGEX MATCHALL "${own_constant}" constants "${text}")
    foreach(found IN LISTS constants)
      string(REGEX REPLACE "[ \t\n]+" " " shown "${found}")
      list(APPEND faults "${name}: function code defined outside the catalogue: ${shown}")
    endforeach()
  endforeach()
endforeach()

if(faults)
  list(JOIN faults "\n" text)
  message(FATAL_ERROR "Function codes written as numbers; name them in ${catalogue}:\n${text}")
endif()
