// Spanish texts of the page.
window.MelvokI18n.add('es', {
  "Link this computer to your phone": "Vincula este ordenador con tu teléfono",
  "Open Melvok on your phone.": "Abre Melvok en tu teléfono.",
  "Go to Settings, then Linked devices.": "Ve a Ajustes y luego a Dispositivos vinculados.",
  "Scan the code that appears here and enter the six digits.": "Escanea el código que aparece aquí e introduce los seis dígitos.",
  "Getting a code…": "Obteniendo un código…",
  "Linking is not available yet on this computer.": "La vinculación aún no está disponible en este ordenador.",
  "Could not reach the backend.": "No se pudo conectar con el backend.",
  "A phone is waiting for your chats": "Un teléfono está esperando tus chats",
  "Settings": "Ajustes",
  "Language": "Idioma",
  "System language": "Idioma del sistema",
  "Theme": "Tema",
  "Same as the system": "Igual que el sistema",
  "Light": "Claro",
  "Dark": "Oscuro",
  "Text size": "Tamaño del texto",
  "Show when I am typing": "Mostrar cuando estoy escribiendo",
  "Show link previews": "Mostrar vistas previas de enlaces",
  "Close": "Cerrar",
  "Invitations to groups open on your phone.": "Las invitaciones a grupos se abren en tu teléfono.",
  "Contact links open once this computer is linked.": "Los enlaces de contacto se abrirán cuando este ordenador esté vinculado."
});
