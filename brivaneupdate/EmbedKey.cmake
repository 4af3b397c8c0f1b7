# cmake -DPEM=<public keys .pem> -DOUT=<header> [-DOPENSSL=<openssl>] -P EmbedKey.cmake
# Writes the header that compiles the feed-signing public keys into the update
# module, as the PEM text itself, one block per key (the module reads it with
# publicKeysFromPem).
#
# The list is checked here with openssl, not only at run time: there one bad
# block empties the module's list and the installations stop updating without
# a word. So every block must be a P-256 public key whose point lies on the
# curve, in the uncompressed form the module reads; no key may be listed twice;
# there must be at least one; and nothing in the file may be private key
# material, whatever its armour says, since the text goes into the shipped
# module as it is.
cmake_minimum_required(VERSION 3.16)
if(NOT OPENSSL)
  find_program(OPENSSL openssl REQUIRED)
endif()
file(READ ${PEM} pem)
if(pem MATCHES "PRIVATE KEY")
  message(FATAL_ERROR "${PEM} holds a private key; list only public keys there")
endif()

string(REGEX MATCHALL "-----BEGIN [A-Z0-9 ]+-----" begins "${pem}")
string(REGEX MATCHALL "-----END [A-Z0-9 ]+-----" ends "${pem}")
string(REGEX MATCHALL "-----BEGIN PUBLIC KEY-----[A-Za-z0-9+/=\r\n\t ]*-----END PUBLIC KEY-----" blocks "${pem}")
list(LENGTH begins nbegins)
list(LENGTH ends nends)
list(LENGTH blocks nblocks)
if(nbegins EQUAL 0)
  message(FATAL_ERROR "${PEM} holds no PEM public key")
endif()
if(NOT nbegins EQUAL nblocks OR NOT nends EQUAL nblocks)
  message(FATAL_ERROR "${PEM}: every block must be a \"PUBLIC KEY\" block of base64 text with its end line")
endif()

set(workdir ${OUT}.check)
file(REMOVE_RECURSE ${workdir})
file(MAKE_DIRECTORY ${workdir})
set(seen)
set(n 0)
foreach(block IN LISTS blocks)
  math(EXPR n "${n} + 1")
  set(file ${workdir}/key-${n}.pem)
  file(WRITE ${file} "${block}\n")
  # A private key dressed as a public one: refused by name, not only as unreadable.
  foreach(label "PRIVATE KEY" "EC PRIVATE KEY")
    string(REPLACE "PUBLIC KEY" "${label}" dressed "${block}")
    file(WRITE ${workdir}/dressed.pem "${dressed}\n")
    execute_process(COMMAND ${OPENSSL} pkey -in ${workdir}/dressed.pem -noout
      RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
    if(rc EQUAL 0)
      file(REMOVE_RECURSE ${workdir})
      message(FATAL_ERROR "${PEM}: key ${n} is private key material in public-key armour; list only public keys")
    endif()
  endforeach()
  # -pubcheck refuses a point that is not on the curve.
  execute_process(COMMAND ${OPENSSL} pkey -pubin -in ${file} -pubcheck -text -noout
    RESULT_VARIABLE rc OUTPUT_VARIABLE text ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    file(REMOVE_RECURSE ${workdir})
    message(FATAL_ERROR "${PEM}: key ${n} is not a valid public key (openssl: ${err})")
  endif()
  if(NOT text MATCHES "ASN1 OID: prime256v1")
    file(REMOVE_RECURSE ${workdir})
    message(FATAL_ERROR "${PEM}: key ${n} is not an EC key on P-256 (prime256v1)")
  endif()
  # openssl's own encoding of the key, compared with the block: the module
  # reads only this canonical form (named curve, uncompressed point).
  execute_process(COMMAND ${OPENSSL} pkey -pubin -in ${file} -outform PEM
    RESULT_VARIABLE rc OUTPUT_VARIABLE canonical ERROR_QUIET)
  string(REGEX REPLACE "-----[A-Z ]+-----|[\r\n\t ]" "" canonical "${canonical}")
  string(REGEX REPLACE "-----[A-Z ]+-----|[\r\n\t ]" "" listed "${block}")
  string(LENGTH "${listed}" length)
  if(NOT rc EQUAL 0 OR NOT canonical STREQUAL listed OR NOT length EQUAL 124)
    file(REMOVE_RECURSE ${workdir})
    message(FATAL_ERROR "${PEM}: key ${n} is not in the form `openssl ec -pubout` writes for P-256 "
                        "(named curve, uncompressed point)")
  endif()
  if(listed IN_LIST seen)
    file(REMOVE_RECURSE ${workdir})
    message(FATAL_ERROR "${PEM}: key ${n} is listed twice")
  endif()
  list(APPEND seen "${listed}")
endforeach()
file(REMOVE_RECURSE ${workdir})

set(text "// Generated from ${PEM}; do not edit.\n#pragma once\n\nnamespace brivaneup {\ninline constexpr char kFeedPublicKeysPem[] = R\"pem(${pem})pem\";\n}\n")
if(EXISTS ${OUT})
  file(READ ${OUT} old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE ${OUT} "${text}")
