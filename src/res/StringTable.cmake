# Writes the STRINGTABLE of the warning texts from WarningTexts.inc, the one
# source of the texts, as pure ASCII with \x escapes.
#
# windres reads the bytes of an L"..." literal one by one, so the UTF-8 texts
# of the .inc cannot be included as they stand; every character outside
# printable ASCII becomes one \xHHHH escape of its UTF-16 code unit instead.
#
# cmake -DINPUT=WarningTexts.inc -DOUTPUT=WarningTexts.rc -P StringTable.cmake
cmake_minimum_required(VERSION 3.25)

function(hex4 value out)
    math(EXPR value "${value}" OUTPUT_FORMAT HEXADECIMAL)
    string(SUBSTRING "${value}" 2 -1 digits)
    string(LENGTH "${digits}" length)
    while(length LESS 4)
        string(PREPEND digits "0")
        math(EXPR length "${length} + 1")
    endwhile()
    set(${out} "${digits}" PARENT_SCOPE)
endfunction()

# The body of a C wide string literal (UTF-8, C escapes) as the body of an
# ASCII windres literal. Only the escapes \n, \\ and \" are known; anything
# else stops the build rather than reach the program as a wrong text.
function(rc_literal body id out)
    string(HEX "${body}" hex)
    string(LENGTH "${hex}" hexLength)
    set(result "")
    set(position 0)
    set(afterEscape FALSE)
    while(position LESS hexLength)
        string(SUBSTRING "${hex}" ${position} 2 byte)
        math(EXPR position "${position} + 2")
        math(EXPR unit "0x${byte}")
        if(unit EQUAL 0x5C)  # backslash: a C escape of the source
            string(SUBSTRING "${hex}" ${position} 2 byte)
            math(EXPR position "${position} + 2")
            if(byte STREQUAL "6e")
                set(unit 10)
            elseif(byte STREQUAL "5c" OR byte STREQUAL "22")
                math(EXPR unit "0x${byte}")
            else()
                message(FATAL_ERROR "string ${id}: unsupported escape \\ followed by 0x${byte}")
            endif()
        elseif(unit GREATER_EQUAL 0x80)  # a UTF-8 sequence
            if(unit GREATER_EQUAL 0xF0)
                set(more 3)
                math(EXPR unit "${unit} & 0x07")
            elseif(unit GREATER_EQUAL 0xE0)
                set(more 2)
                math(EXPR unit "${unit} & 0x0F")
            elseif(unit GREATER_EQUAL 0xC0)
                set(more 1)
                math(EXPR unit "${unit} & 0x1F")
            else()
                message(FATAL_ERROR "string ${id}: invalid UTF-8")
            endif()
            foreach(i RANGE 1 ${more})
                string(SUBSTRING "${hex}" ${position} 2 byte)
                math(EXPR position "${position} + 2")
                math(EXPR unit "(${unit} << 6) | (0x${byte} & 0x3F)")
            endforeach()
        endif()

        if(unit GREATER 0xFFFF)  # a surrogate pair in UTF-16
            math(EXPR high "0xD800 + ((${unit} - 0x10000) >> 10)")
            math(EXPR low "0xDC00 + ((${unit} - 0x10000) & 0x3FF)")
            hex4(${high} high)
            hex4(${low} low)
            string(APPEND result "\\x${high}\\x${low}")
            set(afterEscape TRUE)
            continue()
        endif()
        # Plain ASCII stays readable, except where a hex digit would extend
        # the escape before it.
        set(plain FALSE)
        if(unit GREATER_EQUAL 0x20 AND unit LESS 0x7F AND NOT unit EQUAL 0x22 AND NOT unit EQUAL 0x5C)
            string(ASCII ${unit} char)
            if(NOT (afterEscape AND char MATCHES "[0-9A-Fa-f]"))
                set(plain TRUE)
            endif()
        endif()
        if(plain)
            string(APPEND result "${char}")
            set(afterEscape FALSE)
        else()
            hex4(${unit} digits)
            string(APPEND result "\\x${digits}")
            set(afterEscape TRUE)
        endif()
    endwhile()
    set(${out} "${result}" PARENT_SCOPE)
endfunction()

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
        rc_literal("${CMAKE_MATCH_3}" ${id} literal)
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
