// Spanish texts of the page.
window.MelvokI18n.add('es', {
  "Link this computer to your phone": "Vincula este ordenador con tu teléfono",
  "Open Melvok on your phone.": "Abre Melvok en tu teléfono.",
  "Go to Settings, then Linked devices.": "Ve a Ajustes y luego a Dispositivos vinculados.",
  "Scan the code that appears here and enter the six digits.": "Escanea el código que aparece aquí e introduce los seis dígitos.",
  "Getting a code…": "Obteniendo un código…",
  "Linking is not available yet on this computer.": "La vinculación aún no está disponible en este ordenador.",
  "Could not reach the backend.": "No se pudo conectar con el backend.",
  "A phone is waiting for your chats": "Un teléfono está esperando tus chats"
});
