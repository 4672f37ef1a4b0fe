# bash completion for zelka and ZELKA
_zelka() {
  local cur prev
  _init_completion || return
  COMPREPLY=($(compgen -W "--help --version" -- "$cur"))
}
complete -F _zelka zelka ZELKA
