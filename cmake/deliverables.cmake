# The three deliverables: one per conventional parallel-port address. Each is built twice, for
# the real port and over the simulated interface.
set(VOKA_DELIVERABLES
    1:0x378
    2:0x278
    3:0x3BC)

function(voka_link_program target)
  if(VOKA_STATIC)
    target_link_options(${target} PRIVATE -static)
  endif()
endfunction()
