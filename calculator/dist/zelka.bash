# bash completion for zelka and ZELKA
# ZELKA takes no argument, or --help or --version alone.
_zelka() {
  local cur prev words cword
  _init_completion || return
  ((cword == 1)) || return
  COMPREPLY=($(compgen -W "--help --version" -- "$cur"))
}
complete -F _zelka zelka ZELKA
