# bash completion for plindo
# plindo takes one argument: the text file, or -h, --help or --version.
_plindo() {
  local cur prev words cword
  _init_completion || return
  ((cword == 1)) || return
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "-h --help --version" -- "$cur"))
    return
  fi
  _filedir
}
complete -F _plindo plindo
