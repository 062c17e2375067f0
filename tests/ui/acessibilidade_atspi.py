"""What a screen reader finds in the real pacotim, through AT-SPI: every
control with its name and role, an entry added by AT-SPI actions alone, the
find field opened by a letter and narrowing the list as its text is set, and
the question and the message read out with their texts and buttons.

Usage: acessibilidade_atspi.py PACOTIM PASTA
Runs inside a private D-Bus session and X server (acessibilidade_xvfb.sh);
writes only inside PASTA."""
import os
import subprocess
import sys
import time

import pyatspi

pacotim, pasta = sys.argv[1], sys.argv[2]
trabalho = os.path.join(pasta, "w")
os.makedirs(trabalho)
with open(os.path.join(trabalho, "a.txt"), "w") as f:
    f.write("conteudo\n")
with open(os.path.join(trabalho, "mau.trf"), "w") as f:
    f.write("isto nao e um arquivo")

# What each control of the window says: role, name.
CONTROLOS = [
    ("combo box", "Unidade"),
    ("list", "Pastas"),
    ("list", "Ficheiros da pasta"),
    ("push button", "Adicionar"),
    ("panel", "arquivo.trf:"),
    ("list", "Entradas do arquivo"),
    ("push button", "Extrair"),
    ("push button", "Remover"),
    ("image", "Pacotim"),
    ("push button", "Cancelar"),
    ("push button", "Gravar e Sair"),
    ("status bar", "Barra de estado"),
]
falhas = []


def falha(texto):
    falhas.append(texto)
    print("FALHA: " + texto, file=sys.stderr)


def aguarda(condicao, o_que, segundos=20, visto=None):
    fim = time.time() + segundos
    while time.time() < fim:
        try:
            r = condicao()
        except Exception:  # a node that went away while it was read
            r = None
        if r:
            return r
        time.sleep(0.1)
    if visto is not None:
        try:
            o_que += " (visto: %s)" % (visto(),)
        except Exception as e:
            o_que += " (visto: %s)" % e
    raise SystemExit("FALHA: " + o_que + " não apareceu")


def filhos(a):
    r = []
    for i in range(a.childCount):
        f = a.getChildAtIndex(i)
        if f is not None:
            r.append(f)
    return r


def todos(a):
    r = [a]
    for f in filhos(a):
        r += todos(f)
    return r


def aplicacao(pid):
    for a in filhos(pyatspi.Registry.getDesktop(0)):
        if a.get_process_id() == pid:
            return a
    return None


def janela(app, papeis, nome):
    for w in filhos(app):
        if w.getRoleName() in papeis and w.name == nome:
            return w
    return None


def rotulado(a):
    """The names of the labels that name a."""
    r = []
    for rel in a.getRelationSet():
        if rel.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            r += [rel.getTarget(i).name for i in range(rel.getNTargets())]
    return r


def nome_de(a):
    """What a screen reader reads as the name: the name, or for a combo box
    (named by its current item on X11) the label that names it."""
    if a.getRoleName() == "combo box" and rotulado(a):
        return rotulado(a)[0]
    return a.name


def carrega(acessivel):
    acessivel.queryAction().doAction(0)


def texto(a):
    try:
        t = a.queryText()
        return t.getText(0, t.characterCount)
    except NotImplementedError:
        return ""


def corre(*args):
    return subprocess.Popen([pacotim, *args], cwd=trabalho)


# 1. The window of a new archive: every control, named, with its role.
p = corre("arquivo.trf")
app = aguarda(lambda: aplicacao(p.pid), "a aplicação no AT-SPI")
w = aguarda(lambda: janela(app, ("frame", "filler"), "Pacotim"), "a janela")
if w.getRoleName() != "frame":
    falha("a janela é um '%s'" % w.getRoleName())
vistos = aguarda(lambda: [c for c in todos(w) if (c.getRoleName(), nome_de(c)) in CONTROLOS]
                if len(todos(w)) > 12 else None, "os controlos")
achados = sorted((c.getRoleName(), nome_de(c)) for c in vistos)
if achados != sorted(CONTROLOS):
    falha("controlos: esperados %s, achados %s" % (sorted(CONTROLOS), achados))
for c in vistos:
    if not c.description:
        falha("%s '%s' sem descrição" % (c.getRoleName(), nome_de(c)))
por_nome = {nome_de(c): c for c in vistos}
barra = por_nome.get("Barra de estado")
if barra is not None:
    paineis = [(f.getRoleName(), f.name) for f in filhos(barra)]
    if paineis != [("label", "Mensagem"), ("label", "Actividade")]:
        falha("painéis: %s" % paineis)

if falhas:
    sys.exit(1)

# 2. An entry added through AT-SPI alone: the file's row selected by its
# action, the button pressed.
ficheiros = por_nome["Ficheiros da pasta"]
carrega([f for f in filhos(ficheiros) if f.name == "a.txt"][0])
carrega(por_nome["Adicionar"])
entradas = por_nome["Entradas do arquivo"]
esperada = os.path.join(trabalho, "a.txt")
aguarda(lambda: [f.name for f in filhos(entradas)] == [esperada], "a entrada acrescentada")

# 2b. The find field: a letter typed in the entry list opens it; its text set
# as a screen reader sets it narrows the list, and its count says so.
caixa = entradas.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
pyatspi.Registry.generateMouseEvent(caixa.x + caixa.width // 2, caixa.y + 5, "b1c")
entradas.queryComponent().grabFocus()
pyatspi.Registry.generateKeyboardEvent(ord("x"), None, pyatspi.KEY_SYM)
campo = aguarda(lambda: next((c for c in todos(w) if c.name == "Procurar entradas"
                             and c.getState().contains(pyatspi.STATE_SHOWING)), None),
               "o campo de procura")
if not campo.description:
    falha("o campo de procura sem descrição")
if texto(campo) != "x":
    falha("o campo abriu com %r, não com a letra" % texto(campo))
campo.queryEditableText().setTextContents("A.T")
aguarda(lambda: [f.name for f in filhos(entradas)] == [esperada], "a lista estreitada")
contagem = [c.name for c in todos(w) if c.name.startswith("Entradas encontradas")]
if contagem != ["Entradas encontradas: 1 de 1"]:
    falha("a contagem da procura: %s" % contagem)
def estado_da_procura():
    return (texto(campo), [f.name for f in filhos(entradas)],
            [c.name for c in todos(w) if c.name.startswith("Entradas encontradas")])


campo.queryEditableText().setTextContents("zz")
# The count first: it says the window took the text.
aguarda(lambda: any(c.name == "Entradas encontradas: 0 de 1" for c in todos(w)),
        "a contagem da procura vazia", visto=estado_da_procura)
aguarda(lambda: len(filhos(entradas)) == 0, "a lista vazia", visto=estado_da_procura)
campo.queryEditableText().setTextContents("")
aguarda(lambda: len(filhos(entradas)) == 1, "a lista inteira outra vez")

# 3. The question before leaving unsaved: its text and buttons read out.
carrega(por_nome["Cancelar"])
q = aguarda(lambda: janela(app, ("alert", "dialog"), "Pacotim: sair sem gravar"), "a pergunta")
nos = todos(q)
lido = [texto(n) or n.name for n in nos if n.getRoleName() == "label"]
if not any("O arquivo foi alterado. Sair sem gravar as alterações?" in t for t in lido):
    falha("a pergunta não se lê: %s" % lido)
botoes = [n for n in nos if n.getRoleName() == "push button"]
if [b.name for b in botoes] != ["Sim", "Não"]:
    falha("botões da pergunta: %s" % [b.name for b in botoes])
carrega([b for b in botoes if b.name == "Sim"][0])
if p.wait(timeout=20) != 0:
    falha("Sim não terminou com 0")

# 4. A message: the reason for a damaged archive, and its button.
p = corre("mau.trf")
app = aguarda(lambda: aplicacao(p.pid), "a aplicação da mensagem")
m = aguarda(lambda: janela(app, ("alert", "dialog"), "Pacotim"), "a mensagem")
nos = todos(m)
lido = [texto(n) or n.name for n in nos if n.getRoleName() == "label"]
if not any(os.path.join(trabalho, "mau.trf") in t for t in lido):
    falha("a mensagem não nomeia o arquivo: %s" % lido)
ok = [n for n in nos if n.getRoleName() == "push button"]
if [b.name for b in ok] != ["OK"]:
    falha("botões da mensagem: %s" % [b.name for b in ok])
else:
    carrega(ok[0])
if p.wait(timeout=20) != 1:
    falha("a mensagem não terminou com 1")

if falhas:
    sys.exit(1)
print("ok: %d controlos, a procura, a pergunta e a mensagem lidas" % len(vistos))
