// European Portuguese texts of the page.
window.MelvokI18n.add('pt-PT', {
  "Link this computer to your phone": "Associe este computador ao seu telemóvel",
  "Open Melvok on your phone.": "Abra o Melvok no seu telemóvel.",
  "Go to Settings, then Linked devices.": "Aceda a Definições e depois a Dispositivos associados.",
  "Scan the code that appears here and enter the six digits.": "Digitalize o código que aparece aqui e introduza os seis dígitos.",
  "Getting a code…": "A obter um código…",
  "Linking is not available yet on this computer.": "A associação ainda não está disponível neste computador.",
  "Could not reach the backend.": "Não foi possível contactar o backend.",
  "A phone is waiting for your chats": "Um telemóvel está à espera das suas conversas",
  "Settings": "Definições",
  "Language": "Idioma",
  "System language": "Idioma do sistema",
  "Theme": "Tema",
  "Same as the system": "Igual ao sistema",
  "Light": "Claro",
  "Dark": "Escuro",
  "Text size": "Tamanho do texto",
  "Show when I am typing": "Mostrar quando estou a escrever",
  "Show link previews": "Mostrar pré-visualizações de ligações",
  "Close": "Fechar",
  "Invitations to groups open on your phone.": "Os convites para grupos abrem no seu telemóvel.",
  "Contact links open once this computer is linked.": "As ligações de contacto abrem assim que este computador estiver associado."
});
