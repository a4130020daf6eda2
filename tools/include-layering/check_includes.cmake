# cmake -DROOT=<source tree> -P check_includes.cmake   (ROOT may be relative to the current folder)
# Checks every #include of the libraries' and the application's own code (include/ and src/ of
# each library, each folder of app/ but tests/, each tool but its tests) against the layering
# below, so that a new edge between layers is chosen on purpose: add it to the table, and to
# ARCHITECTURE.md and the library's README.md, in the same commit. Tests are not checked; they
# may use whatever their CMake target links.
cmake_minimum_required(VERSION 3.25)

# What each part's code may include, besides its own headers: other parts by name (any of their
# headers) or single headers by path. Parts are the folders of libs/ and tools/ and the folders
# of app/ (app/main.cc counts as desktop).
set(layer_ids "")
set(layer_datetime "")
set(layer_runtime "")
set(layer_sqldb "")
set(layer_http-client runtime)
set(layer_release http-client)
set(layer_tavix-protocol utf8)
set(layer_tavix-llm tavix-protocol http-client runtime utf8)
set(layer_fanout tavix-llm runtime)
# The early-return helper for std::expected is a header of macros: every part may use it.
set(layer_result "")
set(layer_utf8 "")
set(everywhere result)
# Shared by the tests alone; no production part lists it.
set(layer_test-support datetime)
set(layer_jsonio utf8 ids datetime)
set(layer_zoret ids datetime)
set(layer_zoret-sql zoret sqldb runtime utf8 ids datetime)
set(layer_quorvalin runtime)
# The settings actor takes its messages from a runtime channel; a prompt builder weighs its
# prompt with the model library's size estimate.
set(layer_domain zoret jsonio runtime utf8 ids datetime tavix-llm/tokens.h)
set(layer_extraction domain ids datetime)
set(layer_exporters utf8)
# One folder, one part per target (libs/infra/CMakeLists.txt): the read model (`infra`: chat/, db/,
# projection/, repository/) knows of the model library only the request's records; the read-side
# records (repository/views.h) stand apart for the UI bridge; files/, provider/ with verifier/, and
# mcp/ (the one user of http-client) know nothing of the read model.
set(layer_infra infra_views domain zoret zoret-sql sqldb runtime tavix-llm/request.h tavix-llm/tokens.h jsonio ids
  datetime)
set(layer_infra_views domain jsonio ids datetime)
set(layer_infra_files domain jsonio datetime)
set(layer_infra_provider domain tavix-llm tavix-protocol datetime)
set(layer_infra_mcp domain http-client tavix-protocol jsonio)
# The chat memory hands back the model library's messages and tool error.
set(layer_actors infra domain quorvalin runtime zoret zoret-sql sqldb tavix-llm/request.h tavix-protocol
  jsonio ids datetime)
# The UI bridge writes chat turns, so it needs their record and JSON form, not the read model.
set(layer_app-shell infra_views domain runtime jsonio ids datetime)
set(layer_webshell release jsonio utf8)
set(layer_embed-ui "")
set(layer_include-layering "")
set(layer_format-check "")
set(layer_order-review "")
set(layer_logging utf8 datetime)
# The embedded table's declaration names webshell's table type; only the desktop links it.
set(layer_lib logging app-shell actors infra infra_provider domain zoret-sql sqldb quorvalin runtime jsonio ids datetime
  webshell/assets.h)
# The model runs log what they could not record; the queries take the read-model pool.
set(layer_commands lib logging app-shell actors extraction exporters infra infra_views infra_files infra_provider
  infra_mcp domain release quorvalin runtime
  fanout tavix-llm tavix-protocol zoret-sql sqldb jsonio ids datetime)
# The window serves a document's file to its own page: it opens the file through the
# commands' size-checked open, under the extraction's size cap, and names the document's row.
set(layer_desktop commands lib logging app-shell webshell extraction infra infra_files domain runtime
  jsonio ids)
set(layer_headless commands lib logging app-shell jsonio runtime)

# The first folder of a quoted include names its part (headers are under include/<name>/);
# app-shell and test-support spell it with an underscore there. Under infra/ the next folder
# names the target, as it does for the files themselves (infra_part below).
set(owner_app_shell app-shell)
set(owner_test_support test-support)

# The infra target that a path below libs/infra/include/infra/ or libs/infra/src/ (or an
# "infra/..." include) belongs to, from its folders.
function(infra_part path out)
  if(path MATCHES "^repository/views\\.(h|cc)$")
    set(${out} infra_views PARENT_SCOPE)
  elseif(path MATCHES "^files/")
    set(${out} infra_files PARENT_SCOPE)
  elseif(path MATCHES "^(provider|verifier)/")
    set(${out} infra_provider PARENT_SCOPE)
  elseif(path MATCHES "^mcp/")
    set(${out} infra_mcp PARENT_SCOPE)
  else()
    set(${out} infra PARENT_SCOPE)
  endif()
endfunction()

# Third-party headers that only some parts may include (angle brackets, by prefix): the
# document readers stay inside extraction, the databases inside sqldb, and so on.
set(vendor_prefixes mupdf/ libxml/ zip.h zlib.h zstd.h sqlite3.h libpq-fe.h curl/ gtk/ webkit2/ libsoup/
  pcre2.h unicode/ uuid/ sodium.h libsecret/ xlsxwriter.h xlsxwriter/)
set(vendor_mupdf/ extraction)
set(vendor_libxml/ extraction)
set(vendor_zip.h extraction exporters)
set(vendor_zlib.h extraction)
set(vendor_zstd.h extraction)
set(vendor_sqlite3.h sqldb)
set(vendor_libpq-fe.h sqldb)
set(vendor_curl/ http-client)
set(vendor_gtk/ webshell desktop)
set(vendor_webkit2/ webshell desktop)
set(vendor_libsoup/ webshell)
set(vendor_pcre2.h logging)
set(vendor_unicode/ domain)
set(vendor_uuid/ ids)
set(vendor_sodium.h webshell infra)
set(vendor_libsecret/ infra_provider)
set(vendor_xlsxwriter.h exporters)
set(vendor_xlsxwriter/ exporters)

if(NOT DEFINED ROOT)
  message(FATAL_ERROR "usage: cmake -DROOT=<source tree> -P check_includes.cmake")
endif()
# A relative ROOT is taken from the folder the script is run in, not from the script's own.
get_filename_component(ROOT "${ROOT}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")

# part name -> list of its files
set(parts)
file(GLOB lib_dirs LIST_DIRECTORIES true ${ROOT}/libs/* ${ROOT}/tools/*)
foreach(dir IN LISTS lib_dirs)
  if(NOT IS_DIRECTORY ${dir})
    continue()
  endif()
  get_filename_component(part ${dir} NAME)
  if(dir MATCHES "/libs/[^/]+$")
    file(GLOB_RECURSE files ${dir}/include/*.h ${dir}/src/*.h ${dir}/src/*.cc)
  else()
    file(GLOB_RECURSE files ${dir}/*.h ${dir}/*.cc)
    list(FILTER files EXCLUDE REGEX "^${dir}/tests/")
  endif()
  if(dir MATCHES "/libs/infra$")
    foreach(file IN LISTS files)
      string(REGEX REPLACE "^${dir}/(include/infra|src)/" "" inner ${file})
      infra_part(${inner} owner)
      list(APPEND parts ${owner})
      list(APPEND files_${owner} ${file})
    endforeach()
    continue()
  endif()
  list(APPEND parts ${part})
  set(files_${part} ${files})
endforeach()
file(GLOB app_dirs LIST_DIRECTORIES true ${ROOT}/app/*)
foreach(dir IN LISTS app_dirs)
  get_filename_component(part ${dir} NAME)
  if(NOT IS_DIRECTORY ${dir} OR part STREQUAL "tests")
    continue()
  endif()
  file(GLOB_RECURSE files ${dir}/*.h ${dir}/*.cc)
  list(APPEND parts ${part})
  list(APPEND files_${part} ${files})
endforeach()
if(EXISTS ${ROOT}/app/main.cc)
  list(APPEND files_desktop ${ROOT}/app/main.cc)
endif()
list(REMOVE_DUPLICATES parts)

set(faults)
foreach(part IN LISTS parts)
  if(NOT DEFINED layer_${part})
    list(APPEND faults "${part}: not in the layering table of tools/include-layering/check_includes.cmake")
    continue()
  endif()
  foreach(file IN LISTS files_${part})
    file(RELATIVE_PATH shown ${ROOT} ${file})
    file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*" "" target "${line}")
      if(target MATCHES "^\"([^\"]+)\"")
        set(header ${CMAKE_MATCH_1})
        if(header MATCHES "(^|/)\\.\\./|(^|/)src/")
          list(APPEND faults "${shown}: includes \"${header}\", another folder's sources")
          continue()
        endif()
        if(NOT header MATCHES "/")
          continue()  # a header of the same folder
        endif()
        string(REGEX REPLACE "/.*" "" first ${header})
        if(first STREQUAL "infra")
          string(REGEX REPLACE "^infra/" "" inner ${header})
          infra_part(${inner} owner)
        elseif(DEFINED owner_${first})
          set(owner ${owner_${first}})
        else()
          set(owner ${first})
        endif()
        if(owner STREQUAL part OR owner IN_LIST layer_${part} OR owner IN_LIST everywhere OR header IN_LIST layer_${part})
          continue()
        endif()
        if(NOT owner IN_LIST parts)
          list(APPEND faults "${shown}: includes \"${header}\" of no known library")
        else()
          list(APPEND faults "${shown}: includes \"${header}\", but ${part} may not use ${owner}")
        endif()
      elseif(target MATCHES "^<([^>]+)>")
        set(header ${CMAKE_MATCH_1})
        foreach(prefix IN LISTS vendor_prefixes)
          string(FIND "${header}" "${prefix}" at)
          if(at EQUAL 0 AND NOT part IN_LIST vendor_${prefix})
            list(APPEND faults "${shown}: includes <${header}>, which only ${vendor_${prefix}} may use")
          endif()
        endforeach()
      endif()
    endforeach()
  endforeach()
endforeach()

list(LENGTH faults count)
if(count GREATER 0)
  list(JOIN faults "\n" report)
  message("${report}")
  message(FATAL_ERROR "${count} breaks of the layering")
endif()
message("the includes keep to the layering")
