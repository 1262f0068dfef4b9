// Brazilian Portuguese texts of the page.
window.MelvokI18n.add('pt-BR', {
  "Link this computer to your phone": "Conecte este computador ao seu celular",
  "Open Melvok on your phone.": "Abra o Melvok no seu celular.",
  "Go to Settings, then Linked devices.": "Acesse Configurações e depois Dispositivos conectados.",
  "Scan the code that appears here and enter the six digits.": "Escaneie o código que aparece aqui e digite os seis dígitos.",
  "Getting a code…": "Obtendo um código…",
  "Linking is not available yet on this computer.": "A conexão ainda não está disponível neste computador.",
  "Could not reach the backend.": "Não foi possível acessar o backend.",
  "A phone is waiting for your chats": "Um celular está aguardando suas conversas",
  "Settings": "Configurações",
  "Language": "Idioma",
  "System language": "Idioma do sistema",
  "Theme": "Tema",
  "Same as the system": "Igual ao sistema",
  "Light": "Claro",
  "Dark": "Escuro",
  "Text size": "Tamanho do texto",
  "Show when I am typing": "Mostrar quando estou digitando",
  "Show link previews": "Mostrar prévias de links",
  "Close": "Fechar",
  "Invitations to groups open on your phone.": "Convites para grupos são abertos no seu celular.",
  "Contact links open once this computer is linked.": "Os links de contato serão abertos assim que este computador estiver conectado."
});
