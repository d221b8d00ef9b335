cmake_policy(SET CMP0007 NEW)
# Script mode: WEB_DIR, OUTPUT and GZIP (the gzip program) are given with -D.
# Writes a C++ source that holds the web page and its assets as byte arrays, with the table
# that mediaserver/web/ZOVWebAssets.h declares. Assets whose content never changes under one name
# are served under a fingerprinted name (the first 12 hex digits of their SHA-256 inserted
# before the extension), and the page's references to them are rewritten to those names.
# Text assets are also embedded gzip-compressed (gzip -9 -n: no name, no time stamp, so the
# same input gives the same bytes), for clients that accept gzip. Brotli would be smaller,
# but browsers ask for it only over HTTPS, and this server speaks plain HTTP.
#
# Each row: <file below WEB_DIR>|<served name, "" for the page, "*" to fingerprint>|<type>
# (text types are sent with "; charset=utf-8").
set(rows
  "index.html||text/html"
  "style.css|*|text/css"
  "list.js|*|text/javascript"
  "app.js|*|text/javascript"
  "icon.svg|*|image/svg+xml"
  "node_modules/hls.js/dist/hls.min.js|*|text/javascript"
  "node_modules/hls.js/LICENSE|hls.js-LICENSE.txt|text/plain")

set(kImmutable "public, max-age=31536000, immutable")
set(kRevalidate "no-cache")

if(NOT EXISTS "${WEB_DIR}/node_modules/hls.js/dist/hls.min.js")
  message(FATAL_ERROR "hls.js is missing from web/node_modules: run 'npm ci' in web/ "
                      "(cd web && npm ci), then build again.")
endif()

get_filename_component(out_dir "${OUTPUT}" DIRECTORY)
file(MAKE_DIRECTORY "${out_dir}")

# Fingerprinted names first: the page refers to them.
set(page_source "")
set(replacements "")
foreach(row IN LISTS rows)
  string(REPLACE "|" ";" fields "${row}")
  list(GET fields 0 source)
  list(GET fields 1 served)
  if(served STREQUAL "*")
    file(SHA256 "${WEB_DIR}/${source}" digest)
    string(SUBSTRING "${digest}" 0 12 print)
    get_filename_component(base "${source}" NAME)
    string(REGEX REPLACE "^(.*)(\\.[^.]*)$" "\\1.${print}\\2" fingerprinted "${base}")
    list(APPEND replacements "/web/${base}|/web/${fingerprinted}")
    set(name_${source} "${fingerprinted}")
  endif()
endforeach()

file(READ "${WEB_DIR}/index.html" page)
foreach(pair IN LISTS replacements)
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 from)
  list(GET pair 1 to)
  string(FIND "${page}" "\"${from}\"" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "web/index.html does not refer to \"${from}\"")
  endif()
  string(REPLACE "\"${from}\"" "\"${to}\"" page "${page}")
endforeach()
set(page_file "${out_dir}/index.html")
file(WRITE "${page_file}" "${page}")

string(TIMESTAMP built "%a, %d %b %Y %H:%M:%S GMT" UTC)
string(TIMESTAMP built_epoch "%s" UTC)

string(REPEAT "0x..," 24 line_of_bytes)
set(arrays "")

# Appends the bytes of `file` as the array `name` to `arrays`; sets `<name>_size` and
# `<name>_etag` (the first 20 hex digits of the SHA-256, in quotes, escaped for C++).
function(embed_file file name)
  file(SHA256 "${file}" digest)
  string(SUBSTRING "${digest}" 0 20 etag)
  file(READ "${file}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "(${line_of_bytes})" "\\1\n" bytes "${bytes}")
  # One zero byte more keeps every array non-empty; the size excludes it.
  set(arrays "${arrays}const unsigned char ${name}[] = {\n${bytes}0x00};\n\n" PARENT_SCOPE)
  set(${name}_size "${size}" PARENT_SCOPE)
  set(${name}_etag "\"\\\"${etag}\\\"\"" PARENT_SCOPE)
endfunction()

set(table "")
set(index 0)
foreach(row IN LISTS rows)
  string(REPLACE "|" ";" fields "${row}")
  list(GET fields 0 source)
  list(GET fields 1 served)
  list(GET fields 2 type)
  if(type MATCHES "^text/")
    string(APPEND type "; charset=utf-8")
  endif()
  set(path "${WEB_DIR}/${source}")
  set(cache "${kRevalidate}")
  if(source STREQUAL "index.html")
    set(path "${page_file}")
  elseif(served STREQUAL "*")
    set(served "${name_${source}}")
    set(cache "${kImmutable}")
  endif()
  string(APPEND arrays "// ${source}\n")
  embed_file("${path}" gAsset${index})
  set(gzip_fields "nullptr, 0u, nullptr")
  if(type MATCHES "^text/" OR type STREQUAL "image/svg+xml")
    set(packed "${out_dir}/gAsset${index}.gz")
    execute_process(COMMAND "${GZIP}" -9 -n -c "${path}" OUTPUT_FILE "${packed}"
                    RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "${GZIP} could not compress ${path}")
    endif()
    file(SIZE "${packed}" packed_size)
    if(packed_size LESS gAsset${index}_size)
      embed_file("${packed}" gAsset${index}Gzip)
      set(gzip_fields "gAsset${index}Gzip, ${gAsset${index}Gzip_size}u, ${gAsset${index}Gzip_etag}")
    endif()
  endif()
  string(APPEND table "    {\"${served}\", \"${type}\", \"${cache}\", ${gAsset${index}_etag}, "
                      "gAsset${index}, ${gAsset${index}_size}u, ${gzip_fields}},\n")
  math(EXPR index "${index} + 1")
endforeach()

file(WRITE "${OUTPUT}.tmp"
  "// Generated at build time from web/ by cmake/EmbedWebAssets.cmake; do not edit.\n"
  "#include \"mediaserver/web/ZOVWebAssets.h\"\n\n"
  "namespace {\n\n${arrays}}  // namespace\n\n"
  "const ZOVWebAsset gWebAssets[] = {\n${table}};\n"
  "const size_t gWebAssetCount = sizeof(gWebAssets) / sizeof(gWebAssets[0]);\n"
  "const char gWebAssetsLastModified[] = \"${built}\";\n"
  "const long long gWebAssetsLastModifiedEpoch = ${built_epoch};\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
