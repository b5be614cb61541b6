# Read by `make debug`. QEMU runs as gdb's pipe: quitting gdb would only
# detach and leave the board running for a while; ending the board with it
# makes gdb quit at once.
define hook-quit
  if $_inferior_thread_count > 0
    set confirm off
    kill
  end
end
