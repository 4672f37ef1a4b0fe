# bash completion for plindo
_plindo() {
  local cur prev
  _init_completion || return
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "--beacon --help --version" -- "$cur"))
    return
  fi
  _filedir
}
complete -F _plindo plindo
