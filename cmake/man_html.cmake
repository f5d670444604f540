# Renders one man page to HTML for the Windows ZIP, which holds no other pages: a link
# to the other page of the pair (beside it in doc/ and in the ZIP) stays, and any other
# cross-reference is left as plain text instead of a link to nowhere.
# cmake -D MANDOC=mandoc -D PAGE=doc/pbload.1 -D OUTPUT=pbload.1.html -P man_html.cmake
get_filename_component(folder ${PAGE} DIRECTORY)
get_filename_component(name ${PAGE} NAME)
# mandoc uses the first form for pages found in its working folder, the second (empty,
# so href="") for all others.
execute_process(COMMAND ${MANDOC} -T html "-O" "man=%N.%S.html;" ${name}
                WORKING_DIRECTORY ${folder} OUTPUT_VARIABLE html COMMAND_ERROR_IS_FATAL ANY)
string(REPLACE " href=\"\"" "" html "${html}")
file(WRITE ${OUTPUT} "${html}")
