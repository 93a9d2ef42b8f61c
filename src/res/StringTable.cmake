# Writes the STRINGTABLE of the warning texts from WarningTexts.inc, the one
# source of the texts, as pure ASCII with \x escapes.
#
# windres reads the bytes of an L"..." literal one by one, so the UTF-8 texts
# of the .inc become ASCII with escapes (RcLiteral.cmake).
#
# cmake -DINPUT=WarningTexts.inc -DOUTPUT=WarningTexts.rc -P StringTable.cmake
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/RcLiteral.cmake)

file(READ "${INPUT}" source)
set(table "")
set(count 0)
# Line by line without CMake lists, so a ';' in a text stays a character.
while(NOT source STREQUAL "")
    string(FIND "${source}" "\n" end)
    if(end EQUAL -1)
        set(line "${source}")
        set(source "")
    else()
        string(SUBSTRING "${source}" 0 ${end} line)
        math(EXPR end "${end} + 1")
        string(SUBSTRING "${source}" ${end} -1 source)
    endif()
    if(line MATCHES "^PAGEWELL_TEXT\\(([0-9]+), *([0-9A-Fa-fx]+), *L\"((\\\\.|[^\"\\\\])*)\"\\)")
        set(id "${CMAKE_MATCH_1}")
        rc_literal("${CMAKE_MATCH_3}" "string ${id}" literal)
        string(APPEND table "    ${id}, L\"${literal}\"\n")
        math(EXPR count "${count} + 1")
    elseif(line MATCHES "^PAGEWELL_TEXT")
        message(FATAL_ERROR "${INPUT}: cannot read the line: ${line}")
    endif()
endwhile()
if(count EQUAL 0)
    message(FATAL_ERROR "${INPUT}: no PAGEWELL_TEXT lines")
endif()

file(WRITE "${OUTPUT}"
"// Generated from WarningTexts.inc by StringTable.cmake; edit the .inc instead.
LANGUAGE LANG_NEUTRAL, SUBLANG_NEUTRAL
STRINGTABLE
BEGIN
${table}END
")
