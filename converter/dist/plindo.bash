# bash completion for plindo
# plindo takes one argument: the text file, or -h, --help or --version; or
# --beacon and the text file.
_plindo() {
  local cur prev words cword
  _init_completion || return
  if ((cword == 2)) && [[ $prev == --beacon ]]; then
    _filedir
    return
  fi
  ((cword == 1)) || return
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "--beacon -h --help --version" -- "$cur"))
    return
  fi
  _filedir
}
complete -F _plindo plindo
