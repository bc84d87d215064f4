# Installs the npm judge of the oracle tests into DIR. A failure (no npm, no registry) is a
# warning only: the build goes on and the oracle tests say what is missing.
file(COPY ${SOURCE}/package.json DESTINATION ${DIR})
execute_process(
    COMMAND ${NPM} install --no-package-lock --no-audit --no-fund --loglevel=error
    WORKING_DIRECTORY ${DIR}
    RESULT_VARIABLE result)
if(result EQUAL 0 AND EXISTS ${DIR}/node_modules/heatshrink-ts/package.json)
    file(TOUCH ${STAMP})
else()
    message(WARNING "heatshrink-ts could not be installed into ${DIR}; the oracle tests will fail")
endif()
