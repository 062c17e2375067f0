#!/usr/bin/env bash
# Builds the Windows installer from the zip's folder:
#   msi.sh PASTA VERSAO SAIDA.msi
# with wixl (msitools) from pacote/pacotim.wxs, then adds with msibuild the
# rows wixl cannot write: the search for .trf's unnamed value, the PATH
# entry with the actions that write and remove it, and the dialogs a user
# sees when the package is opened (a double-click: msiexec /i with its full
# UI). VERSAO is A.B.C.
set -euo pipefail
[ $# -eq 3 ] || { echo "uso: $0 PASTA VERSAO SAIDA.msi" >&2; exit 2; }
raiz=$(cd "$(dirname "$0")/.." && pwd)
pasta=$(realpath "$1")
versao=$2
saida=$(realpath -m "$3")
[[ $versao =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || { echo "msi.sh: versão $versao não é A.B.C" >&2; exit 2; }
for programa in wixl msibuild; do
  command -v "$programa" >/dev/null || { echo "msi.sh: falta o $programa (pacotes wixl e msitools)" >&2; exit 1; }
done

# wixl finds sources only by paths relative to the folder it runs in.
cd "$(dirname "$pasta")"
rm -f "$saida"
icone=$(realpath --relative-to=. "$raiz/ui/win32/pacotim.ico")
wixl -a x64 -D Versao="$versao" -D Origem="$(basename "$pasta")" -D Icone="$icone" \
  -o "$saida" "$raiz/pacote/pacotim.wxs"
[ -s "$saida" ] || { echo "msi.sh: o wixl não fez $saida" >&2; exit 1; }

sql() { msibuild "$saida" -q "$1" || { rm -f "$saida"; echo "msi.sh: falhou: $1" >&2; exit 1; }; }
# .trf's own (unnamed) value: the ProgId that holds the file type now.
sql "INSERT INTO \`AppSearch\` (\`Property\`, \`Signature_\`) VALUES ('ASSOCIACAO_ACTUAL', 'ProcuraActual')"
sql "INSERT INTO \`RegLocator\` (\`Signature_\`, \`Root\`, \`Key\`, \`Type\`)
     VALUES ('ProcuraActual', 1, 'Software\\Classes\\.trf', 2)"
# The install folder at the start of the user's PATH, taken out again on
# uninstall ('=-': set on install, removed with the component).
sql "CREATE TABLE \`Environment\` (\`Environment\` CHAR(72) NOT NULL, \`Name\` CHAR(255) NOT NULL LOCALIZABLE,
     \`Value\` CHAR(255) LOCALIZABLE, \`Component_\` CHAR(72) NOT NULL PRIMARY KEY \`Environment\`)"
sql "INSERT INTO \`Environment\` (\`Environment\`, \`Name\`, \`Value\`, \`Component_\`)
     VALUES ('CaminhoCli', '=-PATH', '[INSTALLDIR];[~]', 'Caminho')"
sql "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`) VALUES ('RemoveEnvironmentStrings', 3100)"
sql "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`) VALUES ('WriteEnvironmentStrings', 5200)"

# The dialogs, which only the full UI shows (none with /qn or /qb): the
# progress while the files and keys are written, then one that says how it
# ended. Sizes are in installer units, which scale with the dialogs' font.
# ACCAO and A_FAZER name the operation, an install or the uninstall
# (REMOVE=ALL, as msiexec /x and Add/Remove Programs give it); FIM is the
# last dialog's text.
sql "CREATE TABLE \`Dialog\` (\`Dialog\` CHAR(72) NOT NULL, \`HCentering\` SHORT NOT NULL,
     \`VCentering\` SHORT NOT NULL, \`Width\` SHORT NOT NULL, \`Height\` SHORT NOT NULL, \`Attributes\` LONG,
     \`Title\` CHAR(128) LOCALIZABLE, \`Control_First\` CHAR(50) NOT NULL, \`Control_Default\` CHAR(50),
     \`Control_Cancel\` CHAR(50) PRIMARY KEY \`Dialog\`)"
sql "CREATE TABLE \`Control\` (\`Dialog_\` CHAR(72) NOT NULL, \`Control\` CHAR(50) NOT NULL,
     \`Type\` CHAR(20) NOT NULL, \`X\` SHORT NOT NULL, \`Y\` SHORT NOT NULL, \`Width\` SHORT NOT NULL,
     \`Height\` SHORT NOT NULL, \`Attributes\` LONG, \`Property\` CHAR(72), \`Text\` LONGCHAR LOCALIZABLE,
     \`Control_Next\` CHAR(50), \`Help\` CHAR(50) LOCALIZABLE PRIMARY KEY \`Dialog_\`, \`Control\`)"
sql "CREATE TABLE \`ControlEvent\` (\`Dialog_\` CHAR(72) NOT NULL, \`Control_\` CHAR(50) NOT NULL,
     \`Event\` CHAR(50) NOT NULL, \`Argument\` CHAR(255) NOT NULL, \`Condition\` CHAR(255), \`Ordering\` SHORT
     PRIMARY KEY \`Dialog_\`, \`Control_\`, \`Event\`, \`Argument\`, \`Condition\`)"
sql "CREATE TABLE \`EventMapping\` (\`Dialog_\` CHAR(72) NOT NULL, \`Control_\` CHAR(50) NOT NULL,
     \`Event\` CHAR(50) NOT NULL, \`Attribute\` CHAR(50) NOT NULL PRIMARY KEY \`Dialog_\`, \`Control_\`, \`Event\`)"
sql "CREATE TABLE \`TextStyle\` (\`TextStyle\` CHAR(72) NOT NULL, \`FaceName\` CHAR(32) NOT NULL,
     \`Size\` SHORT NOT NULL, \`Color\` LONG, \`StyleBits\` SHORT PRIMARY KEY \`TextStyle\`)"
sql "INSERT INTO \`TextStyle\` (\`TextStyle\`, \`FaceName\`, \`Size\`, \`StyleBits\`) VALUES ('Normal', 'Tahoma', 8, 0)"
sql "INSERT INTO \`Property\` (\`Property\`, \`Value\`) VALUES ('DefaultUIFont', 'Normal')"

# The operation's words, set as the UI starts (custom action type 51).
accao() {  # NAME PROPERTY VALUE CONDITION SEQUENCE
  sql "INSERT INTO \`CustomAction\` (\`Action\`, \`Type\`, \`Source\`, \`Target\`) VALUES ('$1', 51, '$2', '$3')"
  sql "INSERT INTO \`InstallUISequence\` (\`Action\`, \`Condition\`, \`Sequence\`) VALUES ('$1', '$4', $5)"
}
accao AccaoInstala ACCAO 'instalação' 'NOT REMOVE~="ALL"' 1
accao AccaoRemove ACCAO 'remoção' 'REMOVE~="ALL"' 2
accao AFazerInstala A_FAZER 'A instalar o Pacotim [ProductVersion]…' 'NOT REMOVE~="ALL"' 3
accao AFazerRemove A_FAZER 'A remover o Pacotim [ProductVersion]…' 'REMOVE~="ALL"' 4
accao FimInstala FIM 'O Pacotim [ProductVersion] está instalado. Abra-o no menu Iniciar, ou com um duplo clique num ficheiro .trf.' 'NOT REMOVE~="ALL"' 5
accao FimRemove FIM 'O Pacotim foi removido. Os seus arquivos e os ficheiros que extraiu ficaram onde estavam.' 'REMOVE~="ALL"' 6

dialogo() {  # NAME ATTRIBUTES TITLE FIRST DEFAULT CANCEL
  sql "INSERT INTO \`Dialog\` (\`Dialog\`, \`HCentering\`, \`VCentering\`, \`Width\`, \`Height\`, \`Attributes\`,
       \`Title\`, \`Control_First\`, \`Control_Default\`, \`Control_Cancel\`)
       VALUES ('$1', 50, 50, 280, 90, $2, '$3', '$4', '$5', '$6')"
}
controlo() {  # DIALOG NAME TYPE X Y WIDTH HEIGHT ATTRIBUTES TEXT
  sql "INSERT INTO \`Control\` (\`Dialog_\`, \`Control\`, \`Type\`, \`X\`, \`Y\`, \`Width\`, \`Height\`,
       \`Attributes\`, \`Text\`) VALUES ('$1', '$2', '$3', $4, $5, $6, $7, $8, '$9')"
}
evento() {  # DIALOG CONTROL EVENT ARGUMENT
  sql "INSERT INTO \`ControlEvent\` (\`Dialog_\`, \`Control_\`, \`Event\`, \`Argument\`, \`Condition\`, \`Ordering\`)
       VALUES ('$1', '$2', '$3', '$4', '1', 1)"
}
# Text controls: visible, enabled, no access keys (& as typed); the bar in
# the system's own style; a push button, visible and enabled.
texto=131075 barra=65537 botao=3
# The progress, modeless (visible, can be minimised) while the work runs.
# Cancelar asks first; "Sim" ends the work as the user's exit, which undoes
# what was done.
dialogo Progresso 5 'Pacotim [ProductVersion]: [ACCAO]' Cancelar Cancelar Cancelar
controlo Progresso Texto Text 15 12 250 24 "$texto" '[A_FAZER]'
controlo Progresso Barra ProgressBar 15 40 250 12 "$barra" ''
controlo Progresso Cancelar PushButton 205 64 60 17 "$botao" 'Cancelar'
evento Progresso Cancelar SpawnDialog Cancelar
dialogo Cancelar 7 'Pacotim [ProductVersion]: cancelar' Nao Nao Nao
controlo Cancelar Texto Text 15 12 250 42 "$texto" 'Cancelar a [ACCAO] do Pacotim [ProductVersion]?'
controlo Cancelar Sim PushButton 140 64 60 17 "$botao" 'Sim'
controlo Cancelar Nao PushButton 205 64 60 17 "$botao" 'Não'
evento Cancelar Sim EndDialog Exit
evento Cancelar Nao EndDialog Return
sql "INSERT INTO \`EventMapping\` (\`Dialog_\`, \`Control_\`, \`Event\`, \`Attribute\`)
     VALUES ('Progresso', 'Barra', 'SetProgress', 'Progress')"
# How it ended: modal (visible, modal, can be minimised).
fim() {  # NAME TITLE TEXT BUTTON
  dialogo "$1" 7 "$2" Fechar Fechar Fechar
  controlo "$1" Texto Text 15 12 250 42 "$texto" "$3"
  controlo "$1" Fechar PushButton 205 64 60 17 "$botao" "$4"
  evento "$1" Fechar EndDialog Return
}
fim Concluido 'Pacotim [ProductVersion]: [ACCAO] concluída' '[FIM]' Concluir
fim Cancelado 'Pacotim [ProductVersion]: [ACCAO] cancelada' \
  'A [ACCAO] do Pacotim [ProductVersion] foi cancelada. O computador ficou como estava.' Fechar
fim Falhado 'Pacotim [ProductVersion]: erro na [ACCAO]' \
  'A [ACCAO] do Pacotim [ProductVersion] não terminou, por causa de um erro. O computador ficou como estava.' Fechar
# Shown just before the work (ExecuteAction, 1300); the ends by their
# numbers: -1 done, -2 cancelled by the user, -3 a fatal error.
for linha in "Progresso 1290" "Concluido -1" "Cancelado -2" "Falhado -3"; do
  set -- $linha
  sql "INSERT INTO \`InstallUISequence\` (\`Action\`, \`Sequence\`) VALUES ('$1', $2)"
done
echo "msi.sh: $saida"
