# Writes SITE/sw.js from the worker's template: the list of the site's
# files, and a version that is the hash of all of them.
#   cmake -DSITE=DIR -DTEMPLATE=FILE -P offline_worker.cmake
file(GLOB_RECURSE files RELATIVE ${SITE} ${SITE}/*)
list(REMOVE_ITEM files sw.js)
list(SORT files)
set(hashes "")
set(list "'./'")
foreach(f ${files})
  file(SHA256 ${SITE}/${f} h)
  string(APPEND hashes "${f} ${h}\n")
  string(APPEND list ", '${f}'")
endforeach()
string(SHA256 version "${hashes}")
string(SUBSTRING ${version} 0 16 KALVI_SITE_VERSION)
set(KALVI_SITE_FILES ${list})
configure_file(${TEMPLATE} ${SITE}/sw.js @ONLY)
