# Fails unless DOC contains the text of EXAMPLE unchanged.
file(READ ${DOC} doc)
file(READ ${EXAMPLE} example)
string(FIND "${doc}" "${example}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${DOC} does not quote ${EXAMPLE} as it stands; paste it in again")
endif()
